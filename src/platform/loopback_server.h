// A very small HTTP/1.1 server on 127.0.0.1 for the Windows build, where
// cpp-httplib's server does not exist: it serves the sign-in's one-time
// redirect. One connection at a time and one request per connection: the
// request line and headers are read under one deadline and one size bound,
// a request that announces a body is refused before the handler sees it,
// and every answer closes the connection. The port is bound exclusively
// (no other socket can share it) and only 127.0.0.1 is listened on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace kavelo::platform {

// The error of Start when another socket holds the port.
extern const Err ErrPortInUse;  // "platform: de poort is al in gebruik"

struct LoopbackLimits {
  // From the accepted connection to the blank line after the headers.
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds write_timeout{15000};
  size_t max_head_bytes = 16384;
  // How long Stop lets an answer that is being written finish.
  std::chrono::milliseconds stop_grace{2000};
};

struct LoopbackRequest {
  std::string method;
  std::string target;  // as sent: path and query, not decoded
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (in any case), or empty.
  std::string Header(std::string_view name) const;
};

struct LoopbackAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
  std::string body;
};

// Called on the server's own thread, one request at a time.
using LoopbackHandler = std::function<LoopbackAnswer(const LoopbackRequest&)>;

class LoopbackServer {
 public:
  // Binds 127.0.0.1 on port (0: one the system chooses) and serves on a
  // thread of its own until Stop.
  static Result<std::unique_ptr<LoopbackServer>> Start(int port, LoopbackLimits limits, LoopbackHandler handler);
  virtual ~LoopbackServer() = default;

  virtual int port() const = 0;
  // Stops accepting, cuts a connection that is still sending its request,
  // lets an answer being written finish for up to stop_grace, and returns
  // when the server's thread has ended. Called again, it does nothing.
  virtual void Stop() = 0;
};

// Reads a request head (up to and without the blank line): the request
// line "METHOD TARGET HTTP/1.x" and "Name: value" lines. False when it is
// not of that form.
bool ParseRequestHead(std::string_view head, LoopbackRequest& out);

}  // namespace kavelo::platform
