/*
 * Turns client calls into requests to the box server and storage, and checks the decoded answers
 * before handing them on. New normalises the address and builds a ServerClient, whose methods
 * describe a request and give it to the Requester rq_, with a decoder where the answer is JSON. An
 * answer that decodes but breaks a rule here becomes an api::Error with code bad_response; boxes
 * in a list are left unchecked. The version that Manifest reads can go back into PutManifest,
 * which makes the write conditional on it.
 */
#include "api/client.h"

#include <algorithm>

#include "api/decode.h"
#include "api/origin.h"
#include "api/request.h"
#include "api/storage.h"
#include "api/url.h"

namespace kavelo::api {

const Err ErrNoTokenSource = errors::New("api: geen bron voor tokens");

namespace {

constexpr size_t kMaxPartNumbers = 64;

// An answer that broke a rule. A decoded value no longer carries its HTTP status, so 200 stands in
// for it, even after a 201; Manifest still holds the response and passes the real one.
Err BadResponse(int status = 200) { return NewError(status, "bad_response"); }

// The identifier of a box as the server must return it: 36 characters,
// "-" at 8, 13, 18 and 23, lower-case hexadecimal elsewhere.
bool ValidBoxID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// An error goes through untouched. A box is judged by the form of its identifier, which is not
// compared with the one asked for.
Result<api::Box> CheckedBox(Result<api::Box> box) {
  if (!box) return box;
  if (!ValidBoxID(box->id)) return BadResponse();
  return box;
}

// A manifest version from an entity tag: an optional "W/", then 1 to 18
// decimal digits in double quotes, nothing else.
std::optional<int64_t> VersionFromETag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  // 3 to 20 characters are two quotes and 1 to 18 digits. Eighteen nines stay below the largest
  // int64_t (about 9.2e18), so the sum below cannot overflow. For W/"17" it goes 1, then 1 * 10 +
  // 7 = 17.
  if (tag.size() < 3 || tag.size() > 20 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  std::string_view digits = tag.substr(1, tag.size() - 2);
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Written without "W/" even when the version was read from a weak tag: If-Match compares strongly,
// and a weak tag does not match there.
std::string ETagOf(int64_t version) { return "\"" + std::to_string(version) + "\""; }

std::string BoxPath(std::string_view box_id) { return "/boxes/" + PathEscape(box_id); }
std::string FilePath(std::string_view box_id, std::string_view file_id) {
  return BoxPath(box_id) + "/files/" + PathEscape(file_id);
}

class ServerClient : public Client {
 public:
  // server_is_http_ reads base before rq_ takes it by move. That rests on the order in which the
  // members are declared, not on this list: with rq_ declared first, base would already be moved
  // from.
  ServerClient(std::string base, TokenSource tokens, std::shared_ptr<http::Client> hc, std::string user_agent)
      : server_is_http_(base.starts_with("http://")),
        rq_(std::move(base), std::move(tokens), std::move(hc), std::move(user_agent)) {}

  Result<api::Config> Config(const Context& ctx) override {
    auto c = TRY(rq_.getJSON(ctx, {.method = "GET", .path = "/config", .anonymous = true}, DecodeConfig));
    if ((c.auth_mode != "entra" && c.auth_mode != "dev") || c.chunk_size != kChunkSize) return BadResponse();
    return c;
  }

  Result<api::Me> Me(const Context& ctx) override {
    auto m = TRY(rq_.getJSON(ctx, {.method = "GET", .path = "/me"}, DecodeMe));
    if (m.email.empty()) return BadResponse();
    return m;
  }

  Result<api::Box> CreateBox(const Context& ctx, std::string_view box_id, std::string_view recipient_email,
                             Time expires_at) override {
    json::Value body = json::Value::object();
    body["id"] = std::string(box_id);
    body["recipientEmail"] = std::string(recipient_email);
    // Rounds down, so the expiry sent is less than a second earlier than asked and not later.
    body["expiresAt"] = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(expires_at));
    return CheckedBox(rq_.getJSON(ctx, {.method = "POST", .path = "/boxes", .json = &body}, DecodeBox));
  }

  Result<std::vector<api::Box>> ListBoxes(const Context& ctx) override {
    return rq_.getJSON(ctx, {.method = "GET", .path = "/boxes"}, DecodeBoxList);
  }

  Result<api::Box> Box(const Context& ctx, std::string_view box_id) override {
    return CheckedBox(rq_.getJSON(ctx, {.method = "GET", .path = BoxPath(box_id)}, DecodeBox));
  }

  Err DeleteBox(const Context& ctx, std::string_view box_id) override {
    return rq_.none(ctx, {.method = "DELETE", .path = BoxPath(box_id)});
  }

  Result<api::StoredManifest> Manifest(const Context& ctx, std::string_view box_id) override {
    // Does not use getJSON, because the body is raw bytes and the version sits in a header.
    Call call{.method = "GET",
              .path = BoxPath(box_id) + "/manifest",
              .accept = "application/octet-stream",
              .body_limit = kManifestLimit};
    http::Response resp = TRY(rq_.doRequest(ctx, call));
    // With code "not_found", or "http_404" when the server named none, the box has no manifest
    // yet. The empty record has version 0, which PutManifest takes as "create". Other codes, such
    // as "box_expired", stay errors.
    if (resp.status == 404) {
      Err err = errorFrom(resp);
      const Error* e = AsError(err);
      if (e->code == "not_found" || e->code == "http_404") return api::StoredManifest{};
      return err;
    }
    if (resp.status != 200) return errorFrom(resp);
    // Without a readable version a later PutManifest could not name what it replaces, so the
    // manifest is refused.
    auto version = VersionFromETag(resp.headers.Get("ETag"));
    if (!version) return BadResponse(resp.status);
    if (resp.body.size() > kManifestLimit) return BadResponse(resp.status);
    api::StoredManifest m;
    m.sealed = ToBytes(resp.body);
    m.version = *version;
    m.exists = true;
    drain(resp);
    return m;
  }

  Result<int64_t> PutManifest(const Context& ctx, std::string_view box_id, ByteView sealed,
                              int64_t version) override {
    Call call{.method = "PUT", .path = BoxPath(box_id) + "/manifest", .raw = sealed};
    if (version <= 0) call.headers.emplace_back("If-None-Match", "*");
    else call.headers.emplace_back("If-Match", ETagOf(version));
    int64_t next = TRY(rq_.getJSON(ctx, std::move(call), DecodeVersion));
    // Zero or less would turn a following PutManifest with this version into a create instead of a
    // replace.
    if (next <= 0) return BadResponse();
    return next;
  }

  Result<api::Ticket> RegisterFile(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                   int64_t chunks, int64_t cipher_size) override {
    json::Value body = json::Value::object();
    body["fileId"] = std::string(file_id);
    body["chunks"] = chunks;
    body["cipherSize"] = cipher_size;
    body["uploadModes"] = json::Value::array({"blocks", "parts"});
    auto t = TRY(rq_.getJSON(ctx, {.method = "POST", .path = BoxPath(box_id) + "/files", .json = &body},
                             DecodeTicket));
    TRY(checkTicket(t, chunks));
    return t;
  }

  Result<api::PartURLs> PartURLs(const Context& ctx, std::string_view box_id, std::string_view file_id,
                                 std::span<const int64_t> parts) override {
    if (parts.empty() || parts.size() > kMaxPartNumbers) return NewError(0, "upload_failed");
    json::Value body = json::Value::object();
    body["parts"] = json::Value::array();
    for (int64_t p : parts) body["parts"].push_back(p);
    auto answer = TRY(rq_.getJSON(
        ctx, {.method = "POST", .path = FilePath(box_id, file_id) + "/parts", .json = &body}, DecodePartURLs));
    // An address must belong to a part that was asked for. Fewer addresses than asked pass, so the
    // caller has to look for gaps.
    for (const auto& u : answer.urls) {
      if (std::find(parts.begin(), parts.end(), u.part) == parts.end() || !validPartURL(u.url, server_is_http_))
        return BadResponse();
    }
    return answer;
  }

  Err CompleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) override {
    return rq_.none(ctx, {.method = "POST", .path = FilePath(box_id, file_id) + "/complete"});
  }

  Err DeleteFile(const Context& ctx, std::string_view box_id, std::string_view file_id) override {
    return rq_.none(ctx, {.method = "DELETE", .path = FilePath(box_id, file_id)});
  }

  Result<api::Box> Share(const Context& ctx, std::string_view box_id, int64_t manifest_version, int64_t file_count,
                         std::span<const std::string> recipients) override {
    json::Value body = json::Value::object();
    body["manifestVersion"] = manifest_version;
    body["fileCount"] = file_count;
    body["recipients"] = json::Value::array();
    for (const auto& r : recipients) body["recipients"].push_back(r);
    return CheckedBox(
        rq_.getJSON(ctx, {.method = "POST", .path = BoxPath(box_id) + "/share", .json = &body}, DecodeBox));
  }

  Result<api::Box> Revoke(const Context& ctx, std::string_view box_id) override {
    return CheckedBox(rq_.getJSON(ctx, {.method = "POST", .path = BoxPath(box_id) + "/revoke"}, DecodeBox));
  }

  Err PutBlock(const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed) override {
    return putBlock(rq_, ctx, url_template, index, sealed);
  }

  Err PutPart(const Context& ctx, std::string_view part_url, std::span<const ByteView> chunks) override {
    return putPart(rq_, ctx, part_url, chunks, server_is_http_);
  }

  Err PutPartStream(const Context& ctx, std::string_view part_url, http::BodyStream& chunks) override {
    return putPartStream(rq_, ctx, part_url, chunks, server_is_http_);
  }

 private:
  // A ticket the worker can trust: blocks mode carries nothing but the mode
  // (and a valid template, when there is one); parts mode must agree with
  // the chunk count and carry only valid part addresses.
  Err checkTicket(api::Ticket& t, int64_t chunks) const {
    const std::string& mode = t.upload.mode;
    if (mode.empty() || mode == "blocks") {
      // Replaces the whole record, so part counts and addresses sent along with blocks mode do not
      // reach the caller. An empty mode, as when the answer has no upload object, becomes "blocks"
      // too.
      t.upload = Upload{.mode = "blocks"};
      if (!t.url_template.empty() && !validTemplate(t.url_template)) return BadResponse();
      return Err();
    }
    if (mode != "parts") return BadResponse();
    int64_t per = t.upload.blocks_per_part;
    if (per < 2 || per > 8 || chunks <= 0) return BadResponse();
    // Rounds up without adding first, so a huge chunk count cannot overflow: 10 chunks by 4 give 2
    // + 1 = 3 parts, 8 by 4 give 2.
    int64_t parts = chunks / per + (chunks % per != 0 ? 1 : 0);
    if (t.upload.parts != parts || !t.url_template.empty()) return BadResponse();
    if (!validPartURLs(t.upload.urls, parts, server_is_http_)) return BadResponse();
    return Err();
  }

  bool server_is_http_;
  Requester rq_;
};

}  // namespace

Result<std::shared_ptr<Client>> New(std::string_view origin, TokenSource tokens, std::shared_ptr<http::Client> hc,
                                    std::string user_agent) {
  std::string base = TRY(Origin(origin));
  if (!tokens) return ErrNoTokenSource;
  if (!hc) hc = http::NewDefaultClient();
  return std::shared_ptr<Client>(
      std::make_shared<ServerClient>(std::move(base), std::move(tokens), std::move(hc), std::move(user_agent)));
}

}  // namespace kavelo::api
