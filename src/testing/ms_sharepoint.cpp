#include "testing/ms_sharepoint.h"

#include <optional>
#include <random>

namespace kavelo::testing {
namespace {

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a size; nullopt when the
// text is not one such range, {size, 0} when it cannot be satisfied.
struct Range {
  size_t first = 0, length = 0;
  bool satisfiable = true;
};

std::optional<Range> ParseRange(const std::string& header, size_t size) {
  if (!header.starts_with("bytes=") || header.find(',') != std::string::npos) return std::nullopt;
  std::string range = header.substr(6);
  size_t dash = range.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string a = range.substr(0, dash), b = range.substr(dash + 1);
  try {
    Range r;
    if (a.empty()) {
      size_t n = std::stoull(b);
      n = std::min(n, size);
      r.first = size - n;
      r.length = n;
    } else {
      size_t first = std::stoull(a);
      size_t last = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
      if (first >= size || last < first) return Range{0, 0, false};
      r.first = first;
      r.length = last - first + 1;
    }
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<FakeSharePoint> FakeSharePoint::MustStart(std::string host) {
  std::unique_ptr<FakeSharePoint> sp(new FakeSharePoint());
  sp->host_ = host;
  sp->server_ = TestServer::MustStart({.tls = true, .host_names = {host}});
  sp->server_->Handle("GET", "/download/.*", [p = sp.get()](const httplib::Request& req, httplib::Response& res) {
    p->Serve(req, res);
  });
  return sp;
}

std::string FakeSharePoint::Publish(std::string content) {
  std::lock_guard lock(mu_);
  std::string path = "/download/" + std::to_string(++next_) + "-" + std::to_string(std::random_device{}() % 100000);
  files_[path] = std::move(content);
  return "https://" + host_ + path + "?tempauth=fake";
}

static std::string PathOf(const std::string& address) {
  size_t scheme = address.find("://");
  size_t slash = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string path = slash == std::string::npos ? "/" : address.substr(slash);
  return path.substr(0, path.find('?'));
}

void FakeSharePoint::Replace(const std::string& address, std::string content) {
  std::lock_guard lock(mu_);
  files_[PathOf(address)] = std::move(content);
}

void FakeSharePoint::Expire(const std::string& address) {
  std::lock_guard lock(mu_);
  expired_[PathOf(address)] = true;
}

void FakeSharePoint::SetFaults(Faults faults) {
  std::lock_guard lock(mu_);
  faults_ = std::move(faults);
}

void FakeSharePoint::Intercept(std::function<bool(const httplib::Request&, httplib::Response&)> fn) {
  std::lock_guard lock(mu_);
  intercept_ = std::move(fn);
}

int FakeSharePoint::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeSharePoint::Ranges() const {
  std::lock_guard lock(mu_);
  return ranges_;
}

void FakeSharePoint::Serve(const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered here, not by httplib, so that the faults can bend them.
  const_cast<httplib::Request&>(req).ranges.clear();
  std::function<bool(const httplib::Request&, httplib::Response&)> intercept;
  std::optional<std::string> content;
  bool expired = false;
  Faults faults;
  {
    std::lock_guard lock(mu_);
    ++requests_;
    ranges_.push_back(req.get_header_value("Range"));
    intercept = intercept_;
    faults = faults_;
    auto it = files_.find(req.path);
    if (it != files_.end()) content = it->second;
    expired = expired_.count(req.path) > 0;
  }
  if (intercept && intercept(req, res)) return;
  if (!content) {
    res.status = 404;
    return;
  }
  if (expired) {
    res.status = 403;
    return;
  }
  std::string range = req.get_header_value("Range");
  if (range.empty() || faults.ignore_range) {
    res.status = 200;
    res.set_content(*content, "application/octet-stream");
    return;
  }
  auto r = ParseRange(range, content->size());
  if (!r) {
    res.status = 200;
    res.set_content(*content, "application/octet-stream");
    return;
  }
  if (!r->satisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(content->size()));
    return;
  }
  res.status = 206;
  if (!faults.omit_content_range) {
    std::string total = faults.content_range_total.empty() ? std::to_string(content->size()) : faults.content_range_total;
    res.set_header("Content-Range", "bytes " + std::to_string(r->first) + "-" + std::to_string(r->first + r->length - 1) +
                                        "/" + total);
  }
  std::string body = content->substr(r->first, r->length);
  if (faults.extra_bytes == 0) {
    res.set_content(std::move(body), "application/octet-stream");
    return;
  }
  // Too many bytes and no Content-Length that would give it away.
  body.append(faults.extra_bytes, 'x');
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_chunked_content_provider("application/octet-stream", [shared](size_t offset, httplib::DataSink& sink) {
    if (offset < shared->size()) {
      sink.write(shared->data() + offset, shared->size() - offset);
    } else {
      sink.done();
    }
    return true;
  });
}

}  // namespace kavelo::testing
