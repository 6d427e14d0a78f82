// The bridge service: the one object the application host binds to the
// page. The page calls window.__kavelo.call(method, args) with a method name
// ("ListBoxes") and an array of JSON arguments in the method's order; the
// host hands both to Call on a thread of its own (never the main thread:
// calls may block, for example SignIn until the browser sign-in has ended,
// or PickFiles while the dialog is open) and returns the answer text to the
// page.
//
// Answers (compact JSON text):
// - Info, TakeNotices, Settings, Quit and CancelSignIn answer bare: the
//   Info record, the list of held notices, the Settings record, and null for
//   Quit and CancelSignIn. Their arguments are ignored.
// - Every other method answers a Reply {"value": ..., "error": ...}: on
//   success error is null; on failure value is null and error is the
//   user-facing error {"code", "message", "retryable"}. Lists in a successful
//   value are never null.
// - Arguments that are missing, of the wrong JSON type, too many, or not an
//   array at all give a Reply with code "invalid_input"; an unknown method
//   name gives a Reply with code "internal". Neither reaches the engine.
//
// Every Reply method and Info wait until the engine start has finished; with
// a failed start a Reply method answers the start failure without calling
// anything. TakeNotices, Settings and Quit never wait.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

namespace kavelo::shell {

class Controller;

class Service {
 public:
  // The controller must outlive the service.
  explicit Service(Controller& controller) : controller_(controller) {}

  // Runs one bridge method. ctx is the call's own context (the host's; the
  // service adds no deadline); it is passed to the engine. args_json is the
  // JSON text of the argument array ("[]" or "" for none).
  std::string Call(const Context& ctx, std::string_view method, std::string_view args_json) const;

 private:
  Controller& controller_;
};

}  // namespace kavelo::shell
