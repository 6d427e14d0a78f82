// The one-time HTTP listener on the loopback interface that receives the
// browser's redirect after a Microsoft sign-in. It listens on 127.0.0.1 and,
// when it can, on [::1] with the same port (browsers may resolve localhost
// to either), handles exactly one callback that carries the expected state,
// and answers everything else with a plain 404.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kavelo::auth {

struct ListenerLimits {
  std::chrono::milliseconds header_timeout{10000};  // request line and headers
  std::chrono::milliseconds read_timeout{15000};    // the whole request
  std::chrono::milliseconds write_timeout{15000};   // the answer
  size_t max_header_bytes = 16384;
  std::chrono::milliseconds shutdown_grace{2000};
  // 0: a port that the system chooses (what a sign-in uses). Another port
  // is taken as given: when another socket holds it, on either address,
  // Start fails with platform::ErrPortInUse.
  int port = 0;
};

// What the browser brought back: a code, or an error text.
struct CallbackResult {
  std::string code;
  std::string error;
};

class Listener {
 public:
  static Result<std::unique_ptr<Listener>> Start(std::string state, ListenerLimits limits = {});
  ~Listener();  // closes
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const;
  bool ipv6() const;  // also listening on [::1]
  // The callback's result, or the context's error when it ends first.
  Result<CallbackResult> Wait(const Context& ctx);
  // Stops both servers, letting a running answer finish for up to
  // shutdown_grace before its connection is cut.
  void Close();

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The page shown in the browser after the callback.
std::string callbackPage(bool failed);

}  // namespace kavelo::auth
