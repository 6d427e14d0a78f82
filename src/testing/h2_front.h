// An HTTP/2 front for a test server: nghttpx listens with TLS on a port of
// 127.0.0.1, offers "h2" and forwards every request to the test server over
// HTTP/1.1. The real HTTP client then speaks HTTP/2 to it, as it does to a
// real host that offers HTTP/2, while the test server's handlers stay as
// they are. The front's certificate comes from the test CA, for
// "127.0.0.1" and "localhost".
//
// The backend sees the protocol the client spoke in the request's Via
// header: "2 nghttpx" for HTTP/2.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/http_curl.h"
#include "base/result.h"

namespace kavelo::testing {

class TestServer;

class H2Front {
 public:
  // Starts nghttpx in front of backend (a plain-HTTP TestServer) and waits
  // until it accepts connections.
  static Result<std::unique_ptr<H2Front>> Start(const TestServer& backend);
  // Stops nghttpx and removes its files.
  ~H2Front();
  H2Front(const H2Front&) = delete;
  H2Front& operator=(const H2Front&) = delete;

  // "https://127.0.0.1:PORT" followed by path.
  std::string URL(std::string_view path) const;
  // Makes options trust the front's certificate.
  void AddTo(http::CurlOptions& options) const;

 private:
  H2Front() = default;

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string dir_;
};

}  // namespace kavelo::testing
