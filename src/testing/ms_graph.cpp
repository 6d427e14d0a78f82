/*
 * Answers Graph requests from maps in memory that tests fill and read through the setters and
 * getters. Install registers the routes, and each handler calls Begin first, which logs the
 * request, lets the intercept function answer it and checks the bearer token; the handler goes on
 * only when Begin returns false. PutFile and PutItem publish bytes on sp_ and store the address
 * they get, which metadata answers can then carry. Handlers and tests share this state under mu_,
 * which isn't recursive, so Begin and PutFile must be called without holding it.
 */
#include "testing/ms_graph.h"

#include "base/json.h"

namespace kavelo::testing {
namespace {

constexpr const char* kBoxes = "/v1.0/me/drive/special/approot:/boxes";

void JSON(httplib::Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_content(json::Write(v), "application/json");
}

void GraphError(httplib::Response& res, int status, const char* code) {
  JSON(res, status, {{"error", {{"code", code}, {"message", code}}}});
}

json::Value OrNull(const std::string& s) { return s.empty() ? json::Value(nullptr) : json::Value(s); }

// The members named by the request's select query ("select" or "$select",
// comma-separated); all of them when it has none.
json::Value Selected(const httplib::Request& req, const json::Value& all) {
  std::string list = req.has_param("$select") ? req.get_param_value("$select") : req.get_param_value("select");
  if (!req.has_param("$select") && !req.has_param("select")) return all;
  json::Value out = json::Value::object();
  size_t start = 0;
  // For "id,name" the comma at 2 yields "id" and start 3, then the rest yields "name" and ends the
  // loop. Names that all lacks are skipped, such as the empty one after a trailing comma.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (all.contains(name)) out[name] = all[name];
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::unique_ptr<FakeGraph> FakeGraph::MustStart(FakeSharePoint* sharepoint) {
  std::unique_ptr<FakeGraph> g(new FakeGraph());
  // Held as a plain pointer, so sharepoint must stay alive as long as PutFile and PutItem may call
  // Publish on it.
  g->sp_ = sharepoint;
  g->server_ = TestServer::MustStart({.tls = true, .host_names = {"graph.microsoft.com"}});
  g->Install();
  return g;
}

bool FakeGraph::Begin(const httplib::Request& req, httplib::Response& res) {
  std::function<bool(const httplib::Request&, httplib::Response&)> intercept;
  std::function<bool(const std::string&)> accept;
  {
    // The callbacks are copied under the lock and run after it is released, so they may call
    // methods such as Count or PutFile without a deadlock.
    std::lock_guard lock(mu_);
    std::string entry = req.method + " " + req.path;
    if (!req.params.empty()) {
      entry += "?";
      bool first = true;
      for (const auto& [k, v] : req.params) {
        if (!first) entry += "&";
        first = false;
        entry += k + "=" + v;
      }
    }
    // Logged before the intercept and the token check, so requests that end in 401 or an injected
    // failure count too.
    log_.push_back(entry);
    intercept = intercept_;
    accept = accept_;
  }
  if (intercept && intercept(req, res)) return true;
  std::string auth = req.get_header_value("Authorization");
  std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : "";
  // Without an accept_ function a non-empty bearer token is enough; a header with another scheme
  // leaves token empty and gets 401.
  if (token.empty() || (accept && !accept(token))) {
    GraphError(res, 401, "InvalidAuthenticationToken");
    return true;
  }
  return false;
}

void FakeGraph::Install() {
  TestServer& s = *server_;
  s.Handle("GET", "/v1.0/me", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::lock_guard lock(mu_);
    JSON(res, 200, {{"displayName", OrNull(display_name_)}, {"mail", OrNull(mail_)}, {"userPrincipalName", OrNull(upn_)}});
  });

  s.Handle("PUT", std::string(kBoxes) + "/([^/:]+):/content", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::string name = req.matches[1];
    // PutFile takes mu_ itself, so the lock comes afterwards. It also replaces the whole entry,
    // content type included, so the header has to be stored after it.
    PutFile(name, req.body, "2026-01-01T08:05:00Z");
    {
      std::lock_guard lock(mu_);
      files_[name].content_type = req.get_header_value("Content-Type");
    }
    JSON(res, 201, {{"id", "id-" + name}, {"name", name}, {"size", req.body.size()}});
  });

  s.Handle("GET", std::string(kBoxes) + ":/children", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::lock_guard lock(mu_);
    // An empty listing needs SetBoxesFolder(true); otherwise deleting the last file makes the
    // folder vanish again.
    if (!boxes_folder_ && files_.empty()) {
      GraphError(res, 404, "itemNotFound");
      return;
    }
    size_t offset = 0;
    // The skip token is a plain offset into files_, whose map order by name keeps pages consistent
    // while the set of files is unchanged.
    if (req.has_param("$skiptoken")) offset = std::stoul(req.get_param_value("$skiptoken"));
    size_t page_size = page_size_;
    // "$top" can shrink a page but not enlarge it: with page_size_ 200, 50 gives 50 and 500 gives
    // 200.
    if (req.has_param("$top")) page_size = std::min<size_t>(page_size, std::stoul(req.get_param_value("$top")));
    json::Value value = json::Value::array();
    size_t i = 0;
    for (const auto& [name, f] : files_) {
      if (i >= offset && i < offset + page_size) {
        value.push_back(Selected(req, {{"name", name},
                                       {"size", f.content.size()},
                                       {"file", {{"mimeType", "text/plain"}}},
                                       {"lastModifiedDateTime", f.modified}}));
      }
      ++i;
    }
    json::Value page = {{"value", value}};
    // Five files in pages of 2 give offsets 0, 2 and 4; at 4 the sum 6 is not below 5, so the last
    // page has no link.
    if (offset + page_size < files_.size()) {
      page["@odata.nextLink"] = next_origin_ + std::string(kBoxes) +
                                ":/children?$select=name,lastModifiedDateTime&$top=200&$skiptoken=" +
                                std::to_string(offset + page_size);
    }
    JSON(res, 200, page);
  });

  s.Handle("GET", std::string(kBoxes) + "/([^/:]+)", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::lock_guard lock(mu_);
    auto it = files_.find(req.matches[1]);
    if (it == files_.end()) {
      GraphError(res, 404, "itemNotFound");
      return;
    }
    JSON(res, 200, Selected(req, {{"id", "id-" + it->first},
                                  {"name", it->first},
                                  {"size", it->second.content.size()},
                                  {"lastModifiedDateTime", it->second.modified},
                                  {"@microsoft.graph.downloadUrl", it->second.url}}));
  });

  s.Handle("DELETE", std::string(kBoxes) + "/([^/:]+)", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::lock_guard lock(mu_);
    // erase returns how many entries it removed, so deleting a stored name twice gives 204 and
    // then 404.
    if (files_.erase(req.matches[1]) == 0) {
      GraphError(res, 404, "itemNotFound");
      return;
    }
    res.status = 204;
  });

  s.Handle("GET", "/v1.0/drives/([^/]+)/items/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::lock_guard lock(mu_);
    // Neither part of the pattern can hold a slash, so the joined key is unambiguous.
    auto it = items_.find(std::string(req.matches[1]) + "/" + std::string(req.matches[2]));
    if (it == items_.end()) {
      GraphError(res, 404, "itemNotFound");
      return;
    }
    const StoredItem& si = it->second;
    // A raw answer is sent as it stands, even when it isn't valid JSON, and hides the stored item.
    if (si.raw) {
      res.status = 200;
      res.set_content(*si.raw, "application/json");
      return;
    }
    const FakeDriveItem& item = si.item;
    json::Value v = {{"id", req.matches[2]}, {"name", item.name}, {"lastModifiedDateTime", item.modified}};
    if (item.folder) {
      v["folder"] = {{"childCount", 0}};
    } else {
      v["size"] = item.content.size();
      v["file"] = {{"mimeType", item.mime}};
      if (!item.etag.empty()) v["eTag"] = item.etag;
      if (!item.ctag.empty()) v["cTag"] = item.ctag;
      // Unlike the key-file routes, "$select" doesn't filter the members here; its mere presence
      // drops the download address.
      if (!req.has_param("$select")) v["@microsoft.graph.downloadUrl"] = si.url;
    }
    JSON(res, 200, v);
  });

  s.Handle("POST", "/v1.0/me/sendMail", [this](const httplib::Request& req, httplib::Response& res) {
    if (Begin(req, res)) return;
    std::lock_guard lock(mu_);
    mails_.push_back({req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body});
    res.status = 202;
  });
}

void FakeGraph::AcceptTokens(std::function<bool(const std::string&)> accept) {
  std::lock_guard lock(mu_);
  accept_ = std::move(accept);
}

void FakeGraph::SetProfile(std::string display_name, std::string mail, std::string upn) {
  std::lock_guard lock(mu_);
  display_name_ = std::move(display_name);
  mail_ = std::move(mail);
  upn_ = std::move(upn);
}

void FakeGraph::PutFile(const std::string& name, std::string content, std::string modified) {
  // Published before content is moved into the map, and before mu_ is taken, so the call into sp_
  // doesn't run under the lock.
  std::string url = sp_->Publish(content);
  std::lock_guard lock(mu_);
  files_[name] = File_{std::move(content), std::move(modified), std::move(url)};
}

std::optional<std::string> FakeGraph::File(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second.content;
}

std::string FakeGraph::FileContentType(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(name);
  return it == files_.end() ? "" : it->second.content_type;
}

std::vector<std::string> FakeGraph::FileNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, f] : files_) out.push_back(name);
  return out;
}

void FakeGraph::SetBoxesFolder(bool exists) {
  std::lock_guard lock(mu_);
  boxes_folder_ = exists;
}

void FakeGraph::SetPageSize(size_t n) {
  std::lock_guard lock(mu_);
  page_size_ = n;
}

void FakeGraph::SetNextLinkHost(std::string origin) {
  std::lock_guard lock(mu_);
  next_origin_ = std::move(origin);
}

void FakeGraph::PutItem(const std::string& drive_id, const std::string& item_id, FakeDriveItem item) {
  // A folder has no bytes, hence no address; for a file the content must be read before item is
  // moved below.
  std::string url = item.folder ? "" : sp_->Publish(item.content);
  std::lock_guard lock(mu_);
  items_[drive_id + "/" + item_id] = StoredItem{std::move(item), std::move(url), std::nullopt};
}

std::string FakeGraph::DownloadURL(const std::string& drive_id, const std::string& item_id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(drive_id + "/" + item_id);
  // Also empty for a folder and for an item known solely through SetRawItem.
  return it == items_.end() ? "" : it->second.url;
}

void FakeGraph::SetRawItem(const std::string& drive_id, const std::string& item_id, std::string json) {
  std::lock_guard lock(mu_);
  // Creates the entry when the item is new. After PutItem it keeps the item's address, so
  // DownloadURL still answers; a later PutItem replaces the entry and drops the raw answer.
  items_[drive_id + "/" + item_id].raw = std::move(json);
}

std::vector<SentMail> FakeGraph::Mails() const {
  std::lock_guard lock(mu_);
  return mails_;
}

void FakeGraph::Intercept(std::function<bool(const httplib::Request&, httplib::Response&)> fn) {
  std::lock_guard lock(mu_);
  intercept_ = std::move(fn);
}

std::vector<std::string> FakeGraph::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Matches by prefix, so "/v1.0/me" also counts "/v1.0/me/sendMail"; the query is part of the
// logged text and can be matched as well.
int FakeGraph::Count(const std::string& method, const std::string& path_prefix) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& e : log_)
    if (e.starts_with(method + " " + path_prefix)) ++n;
  return n;
}

void FakeGraph::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

}  // namespace kavelo::testing
