// cpp-httplib's server, held to limits that local clients cannot talk it out
// of. Both small servers of the build (the sign-in listener and the local
// box server) face any process of the machine, so each of them:
//
// - binds without SO_REUSEPORT: a port that another socket holds is a start-up
//   error, never a port shared with whoever bound it first;
// - gives a request's line and headers one deadline in total (not one per
//   read), and bounds how many connections it serves at once, in total and
//   from one client address; a new connection that finds the bound reached
//   takes the place of the oldest one that is still waiting for its request,
//   so clients that trickle their headers cannot lock out a real one;
// - refuses requests whose length is ambiguous (two different Content-Length
//   headers, Content-Length beside Transfer-Encoding, a coding other than
//   chunked) or larger than it takes, before a byte of the body is read;
// - closes a connection whose body was not read to its end, or whose answer
//   says "Connection: close": bytes the handler left unread are thrown away,
//   never read as the next request.
//
// Use it as httplib::Server, with Bind and Serve in place of bind_to_port
// and listen_after_bind, and SetPreRouting in place of set_pre_routing_handler.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace kavelo::platform {

struct HttpLimits {
  // The request line and headers, from when the connection is ready for
  // them (accepted, or the next request's first byte) to the blank line.
  std::chrono::milliseconds head_timeout{10000};
  // How long a kept-alive connection waits for its next request.
  std::chrono::milliseconds idle_timeout{5000};
  // Each wait for body bytes and each wait to write.
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{30000};
  // The whole request, head and body, when not zero.
  std::chrono::milliseconds request_timeout{0};
  size_t max_head_bytes = 16384;
  size_t max_requests_per_connection = 1000;
  // Connections served at once, in total and from one client address.
  size_t max_connections = 256;
  size_t max_connections_per_address = 128;
  // A request that announces a longer body gets 413 before it is read.
  uint64_t max_body_bytes = uint64_t{64} << 20;
  // After a closing answer, what the client still sends is read away (at
  // most this much, each wait at most linger_timeout), so that the client
  // reads the answer instead of a reset.
  uint64_t linger_bytes = uint64_t{64} << 20;
  std::chrono::milliseconds linger_timeout{1000};
};

// The error of Bind when another socket holds the address.
extern const Err ErrPortInUse;  // "platform: de poort is al in gebruik"

// The status for a request whose framing cannot be trusted, or 0: 400 for
// a Content-Length that is not a plain number, two different ones, a
// Transfer-Encoding other than one "chunked", or both headers; 413 for a
// Content-Length over max_body_bytes.
int FramingStatus(const httplib::Request& req, uint64_t max_body_bytes);

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(HttpLimits limits = {});
  ~HttpServer() override;

  // Replaces the limits; before Bind.
  void SetLimits(const HttpLimits& limits);
  const HttpLimits& limits() const { return limits_; }

  // Binds host (an address literal) and port, 0 for a free one, for
  // listen_after_bind; the port bound. A taken port is ErrPortInUse.
  Result<int> Bind(const std::string& host, int port);

  // Serves on the calling thread until stop(). A server that is bound but
  // never serves gives its socket back when it goes.
  bool Serve();
  bool listen_after_bind() = delete;
  bool listen(const std::string&, int, int) = delete;

  // The first handler of every request whose framing is sound.
  void SetPreRouting(HandlerWithResponse handler);
  // This class keeps httplib's own hooks for the checks above.
  Server& set_pre_routing_handler(HandlerWithResponse) = delete;
  Server& set_post_routing_handler(Handler) = delete;

  // Reads one request from strm, routes it (framing checks included) and
  // writes the answer back to strm, on the calling thread and without a
  // socket: how a fuzz target drives the handlers.
  bool ServeOne(httplib::Stream& strm);

  // Waits until no connection is served, for at most d.
  bool WaitIdle(std::chrono::milliseconds d);
  // Ends every connection's waits at once; for after stop(). Connections
  // that come later are closed as they arrive.
  void CutConnections();

  // From a handler: ends the connection it answers at once, with a reset
  // rather than an orderly close, as a crashed or cut-off peer does (the
  // box server's fault injection).
  static void ResetThisConnection();

 private:
  struct Slot;
  bool process_and_close_socket(socket_t sock) override;
  // A place among the connections served, or nullptr when there is none.
  Slot* Admit(socket_t sock);
  void Release(Slot* slot);

  HttpLimits limits_;
  std::atomic<bool> served_{false};
  HandlerWithResponse pre_routing_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::list<Slot> slots_;
  bool cut_ = false;
};

}  // namespace kavelo::platform
