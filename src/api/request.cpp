/*
 * Carries a Call to the server and turns what goes wrong into the client's errors. doRequest
 * builds and sends the request and passes on a response of whatever status; send adds the rule
 * that only 2xx is success and gives the rest to errorFrom. none and readJSON finish a response,
 * by dropping its body or parsing it.
 */
#include "api/request.h"
#include "base/strings.h"

#include <string_view>

namespace kavelo::api {
namespace {

bool Success(int status) { return status >= 200 && status <= 299; }

}  // namespace

Result<http::Response> Requester::doRequest(const Context& ctx, const Call& call) const {
  http::Request req;
  req.method = call.method;
  req.url = base_ + "/api/v1" + call.path;
  req.max_response_bytes = call.body_limit;

  std::string content_type;
  if (call.json) {
    req.body = json::Write(*call.json);
    content_type = "application/json";
  } else if (call.raw) {
    // The caller keeps the bytes alive for the call: streamed, not copied.
    if (!call.raw->empty()) req.body_parts.push_back(*call.raw);
    content_type = "application/octet-stream";
  }

  req.headers.Set("Accept", call.accept.empty() ? "application/json" : call.accept);
  if (!content_type.empty()) req.headers.Set("Content-Type", content_type);
  if (!user_agent_.empty()) req.headers.Set("User-Agent", user_agent_);
  for (const auto& [name, value] : call.headers) req.headers.Set(name, value);
  if (!call.anonymous) {
    // A failing token source is the caller's failure: returned as it is,
    // and nothing is sent.
    std::string token = TRY(tokens_(ctx));
    req.headers.Set("Authorization", "Bearer " + token);
  }

  Result<http::Response> resp = hc_->Do(ctx, req);
  if (!resp) {
    // The context is asked first, so a cancelled call returns the context's own error and not an
    // api::Error. Other transport failures become status 0, which Transient counts as worth
    // retrying.
    if (Err e = ctx.Err()) return e;
    return NewError(0, "network");
  }
  return resp;
}

Result<http::Response> Requester::send(const Context& ctx, const Call& call) const {
  http::Response resp = TRY(doRequest(ctx, call));
  if (!Success(resp.status)) return errorFrom(resp);
  return resp;
}

// Takes the Call by value, so lowering the limit leaves the caller's copy alone. An empty Err
// means success.
Err Requester::none(const Context& ctx, Call call) const {
  call.body_limit = kSmallBodyLimit;
  http::Response resp = TRY(send(ctx, call));
  drain(resp);
  return Err();
}

// A bad body keeps the response's status: after a 200 the error is 200 with "bad_response", which
// Transient does not retry. Parsing comes before drain, which empties the body.
Result<json::Value> Requester::readJSON(http::Response& resp) {
  if (resp.body.size() > kJSONBodyLimit) return NewError(resp.status, "bad_response");
  Result<json::Value> v = json::Parse(resp.body);
  drain(resp);
  if (!v) return NewError(resp.status, "bad_response");
  return v;
}

// For status 409, {"error":"x","missing":[3,5]} gives code "x" and the list 3, 5. With {"error":7}
// the body is ignored and the code is "http_409". The Retry-After wait is kept either way.
Err errorFrom(const http::Response& resp) {
  int status = resp.status;
  std::string code = "http_" + std::to_string(status);
  std::vector<int64_t> missing;
  auto wait = retryAfter(resp.headers.Get("Retry-After"), SystemNow());

  std::string_view head(resp.body);
  // Only the head is parsed; an object cut off here fails to parse and the "http_" code stands.
  head = head.substr(0, kSmallBodyLimit);
  if (Result<json::Value> v = json::Parse(head); v && (v->is_object() || v->is_null())) {
    // Only a body that decodes as the error object as a whole counts.
    std::string server_code;
    std::vector<int64_t> server_missing;
    bool ok = true;
    if (v->is_object()) {
      if (auto it = v->find("error"); it != v->end() && !it->is_null()) {
        if (it->is_string()) server_code = it->get<std::string>();
        else ok = false;
      }
      if (auto it = v->find("missing"); it != v->end() && !it->is_null()) {
        if (!it->is_array()) ok = false;
        else
          for (const auto& e : *it) {
            auto n = json::ToInt64(e);
            if (!n) {
              ok = false;
              break;
            }
            server_missing.push_back(*n);
          }
      }
    }
    if (ok) {
      // An empty "error" keeps the "http_" code, though the missing list is still taken.
      if (!server_code.empty()) code = std::move(server_code);
      missing = std::move(server_missing);
    }
  }
  return NewError(status, std::move(code), std::move(missing), wait);
}

// Gives 0 for whatever it can't use. "0030" is 30 seconds, "1000000" has seven digits and gives 0,
// a date 90 seconds after now gives 90 seconds, and a past date gives 0.
std::chrono::nanoseconds retryAfter(std::string_view value, Time now) {
  std::string_view v = TrimSpace(value);
  if (v.empty()) return {};
  if (v.find_first_not_of("0123456789") == std::string_view::npos) {
    // Whole seconds, 0 to 999999 (leading zeros allowed); a longer number
    // is no wait we take, and no date either.
    size_t first = v.find_first_not_of('0');
    std::string_view significant = first == std::string_view::npos ? std::string_view() : v.substr(first);
    if (significant.size() > 6) return {};
    int64_t n = 0;
    for (char c : significant) n = n * 10 + (c - '0');
    return std::chrono::seconds(n);
  }
  Result<Time> at = ParseHTTPDate(v);
  if (!at || *at <= now) return {};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*at - now);
}

// clear alone would keep the memory reserved; shrink_to_fit asks for its release. Status and
// headers stay readable.
void drain(http::Response& resp) {
  resp.body.clear();
  resp.body.shrink_to_fit();
}

}  // namespace kavelo::api
