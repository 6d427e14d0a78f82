// The request layer under every operation (inside the api module only):
// base path "/api/v1", the fixed header order, the bearer token, the caps
// on bodies read, and the turning of answers into api::Error records.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "base/json.h"

namespace kavelo::api {

// Bodies read at most: JSON success bodies, the manifest, and error or
// discarded bodies (the HTTP client reads one byte more to see excess).
inline constexpr size_t kJSONBodyLimit = 4194304;
inline constexpr size_t kManifestLimit = 1048576;
inline constexpr size_t kSmallBodyLimit = 65536;

struct Call {
  std::string method;
  std::string path;  // below "/api/v1"; identifier segments already escaped
  bool anonymous = false;
  const json::Value* json = nullptr;  // sent as application/json when set
  std::optional<ByteView> raw;        // else sent as application/octet-stream when set, even empty
  std::vector<std::pair<std::string, std::string>> headers;  // extra ones (If-Match, ...)
  std::string accept;                                        // "application/json" when empty
  size_t body_limit = kSmallBodyLimit;
};

class Requester {
 public:
  Requester(std::string base, TokenSource tokens, std::shared_ptr<http::Client> hc, std::string user_agent)
      : base_(std::move(base)), tokens_(std::move(tokens)), hc_(std::move(hc)), user_agent_(std::move(user_agent)) {}

  const std::string& base() const { return base_; }
  const std::string& user_agent() const { return user_agent_; }
  http::Client& hc() const { return *hc_; }

  // Builds and sends one request; the raw answer, whatever its status. A
  // failure to send is the context's error when it ended, else "network".
  Result<http::Response> doRequest(const Context& ctx, const Call& call) const;
  // doRequest, with any status outside 200-299 turned into an api::Error.
  Result<http::Response> send(const Context& ctx, const Call& call) const;
  // send, then the success body as JSON decoded by decode; a body over 4 MiB
  // or one that does not decode is "bad_response" with the answer's status.
  template <class T>
  Result<T> getJSON(const Context& ctx, Call call, Result<T> (*decode)(const json::Value&)) const {
    call.body_limit = kJSONBodyLimit;
    http::Response resp = TRY(send(ctx, call));
    Result<json::Value> v = readJSON(resp);
    if (!v) return v.error();
    Result<T> out = decode(*v);
    if (!out) return NewError(resp.status, "bad_response");
    return out;
  }
  // send, and the body thrown away.
  Err none(const Context& ctx, Call call) const;

 private:
  static Result<json::Value> readJSON(http::Response& resp);

  std::string base_;
  TokenSource tokens_;
  std::shared_ptr<http::Client> hc_;
  std::string user_agent_;
};

// The api::Error of an answer outside 200-299: "http_<status>", or the
// server's own code and "missing" list when the first 64 KiB of the body
// are its error object; the wait from Retry-After.
Err errorFrom(const http::Response& resp);

// The wait a Retry-After value asks for: whole seconds from 0 to 999999, or
// an HTTP date (its distance from now, 0 when past); 0 for anything else.
std::chrono::nanoseconds retryAfter(std::string_view value, Time now);

// Throws a body away. The request's cap already bounded what was read, so
// that a small body still lets the connection be reused.
void drain(http::Response& resp);

}  // namespace kavelo::api

namespace kavelo::api {

// The storage requests (storage.cpp): straight to the address, without the
// base path or a token.
Err putBlock(const Requester& rq, const Context& ctx, std::string_view url_template, int64_t index, ByteView sealed);
Err putPart(const Requester& rq, const Context& ctx, std::string_view part_url, std::span<const ByteView> chunks,
            bool server_is_http);
Err putPartStream(const Requester& rq, const Context& ctx, std::string_view part_url, http::BodyStream& chunks,
                  bool server_is_http);

}  // namespace kavelo::api
