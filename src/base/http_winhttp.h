// The program's real HTTP client on Windows: WinHTTP, the system's own
// client (system certificate store, HTTP/2 where the system offers it). One
// WinHTTP session is shared by every request, so connections to a host are
// kept and reused. The proxy is the environment's (https_proxy, http_proxy,
// no_proxy) when one of those is set, otherwise the system's settings.
//
// Do runs the request on the calling thread and blocks until the answer's
// body has been read (or handed to body_sink). When the request's context
// ends, the request handle is closed from the context's callback, which
// makes the blocked WinHTTP call return at once, and Do returns the
// context's own error; any other failure to get an answer is an
// http::NetworkError.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/http.h"

namespace kavelo::http {

struct WinHttpOptions {
  // Name resolution, then the TCP connect (WinHTTP bounds them apart).
  std::chrono::milliseconds resolve_timeout{15000};
  std::chrono::milliseconds connect_timeout{15000};
  // From the moment the request has been sent until the answer's status
  // line and headers have arrived.
  std::chrono::milliseconds response_header_timeout{300000};
  // Sending a piece of the body, or receiving a piece of the answer's body,
  // that takes longer than this fails as a network failure.
  std::chrono::milliseconds stall_timeout{120000};
  // The environment's proxy variables are read when the client is made;
  // tests may give them here instead (empty: read the environment).
  bool proxy_from_options = false;
  std::string https_proxy;
  std::string http_proxy;
  std::string no_proxy;
};

// Never fails: when WinHTTP cannot start, every Do returns a NetworkError
// that says so.
std::shared_ptr<Client> NewWinHttpClient(WinHttpOptions options = {});

}  // namespace kavelo::http
