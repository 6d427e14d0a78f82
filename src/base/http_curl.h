// The program's real HTTP client: libcurl multi handles driven by a few
// worker threads (CurlOptions::workers). Connections to a host are kept and
// reused (HTTP/2 where the server offers it); the proxy comes from the
// environment (https_proxy, http_proxy, no_proxy), as curl reads it.
//
// Do blocks the calling thread until the answer's body has been read (or
// handed to body_sink). When the request's context ends, the transfer is
// aborted at once and Do returns the context's own error; any other failure
// to get an answer is an http::NetworkError.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/http.h"

namespace kavelo::http {

struct CurlOptions {
  // Name resolution plus TCP connect, and then the TLS handshake. curl bounds
  // the whole connection phase with one limit, so the two add up to it.
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds tls_timeout{15000};
  // From the moment the request (with its body) has been sent until the
  // answer's status line and headers have arrived.
  std::chrono::milliseconds response_header_timeout{300000};
  // A transfer whose body moves no byte in either direction for this long
  // fails as a network failure (the wait for the answer's headers does not
  // count: that is response_header_timeout).
  std::chrono::milliseconds stall_timeout{120000};
  // How long a request with a large body waits for "100 Continue" before it
  // sends the body anyway.
  std::chrono::milliseconds expect_continue_timeout{1000};
  // Connection cache: at most this many connections are kept open, at most
  // max_connections_per_host to one host, and an idle one is closed after
  // idle_connection_time.
  int max_idle_connections = 16;
  int max_connections_per_host = 8;
  // Transfers are spread over this many threads, each with a libcurl multi
  // handle and its share of the connection limits above; a request goes to
  // the one with the fewest transfers on their way (the first of those that
  // tie), so requests made one after another reuse one connection cache,
  // while uploads at the same time are copied and sent on threads of their own.
  int workers = 3;
  std::chrono::seconds idle_connection_time{90};
  std::chrono::seconds tcp_keepalive{30};

  // For tests only. Requests to these host names go to 127.0.0.1 on the
  // given port, while the URL, the Host header, TLS server name and the
  // certificate check keep the real name. A key is "host" (any port) or
  // "host:port" (only that port).
  std::map<std::string, uint16_t> loopback_hosts;
  // For tests only: PEM text of a further certificate authority to trust
  // (beside the system's).
  std::string extra_ca_pem;
};

// Never fails: when libcurl cannot start, every Do of the client returns a
// NetworkError that says so.
std::shared_ptr<Client> NewCurlClient(CurlOptions options = {});

}  // namespace kavelo::http
