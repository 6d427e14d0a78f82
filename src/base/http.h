// The one HTTP interface of the program. Every module sends its requests
// through an http::Client, so that wrappers (the engine's response watcher)
// and test fakes fit in the same place. The real client is libcurl on a few
// shared worker threads (NewCurlClient in http_curl.h) on Linux and WinHTTP
// (NewWinHttpClient in http_winhttp.h) on Windows; NewDefaultClient gives the
// one this build was made with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/http_body.h"
#include "base/result.h"

namespace kavelo::http {

// Header fields in the order given; names compare case-insensitively.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> init) : fields_(init) {}

  // The first value of the field, or empty.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of this name with one.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  void Remove(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualFold(std::string_view a, std::string_view b);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // The body: body, or, when body_parts is not empty, the parts one after
  // another, or, when body_stream is set, the pieces of that stream as they
  // come. The caller keeps parts and stream alive until Do returns; they are
  // streamed from the caller's buffers, never joined into one. Content-Length
  // is set from the total.
  std::string body;
  std::vector<ByteView> body_parts;
  BodyStream* body_stream = nullptr;
  // Largest response body kept; the client reads at most one byte more so
  // that the caller can tell an oversized body (body.size() > limit).
  size_t max_response_bytes = 1 << 20;
  // Follow redirects (at most 10), as a browser would.
  bool follow_redirects = true;
  // When set, the response body is handed to this function in pieces instead
  // of being kept in Response::body (max_response_bytes still bounds it);
  // returning false aborts the transfer.
  std::function<bool(ByteView)> body_sink;
  size_t BodySize() const;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  // The address of the answer after redirects.
  std::string url;
};

// What a transport failure looks like: the request never got an HTTP answer
// (refused, reset, time-out, TLS). A context that ended gives the context's
// own error instead (errors::Canceled / DeadlineExceeded).
class NetworkError : public ErrorNode {
 public:
  explicit NetworkError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};
Err NewNetworkError(std::string text);
bool IsNetworkError(const Err& err);

class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and waits for the answer. Any HTTP status is a
  // response, not an error.
  virtual Result<Response> Do(const Context& ctx, const Request& req) = 0;
};

// The host of a URL with its port as written ("example.org:8443"), lower
// case; empty when the URL cannot be read.
std::string HostOf(std::string_view url);

// The real client of the system this program was built for, with its
// default options: libcurl on Linux, WinHTTP on Windows (chosen at build
// time, by which of the two backends is compiled in).
std::shared_ptr<Client> NewDefaultClient();

}  // namespace kavelo::http
