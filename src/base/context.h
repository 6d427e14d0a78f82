// Cancellation and deadlines as a tree. A Context ends when its own cancel
// function is called, when its deadline passes, or when its parent ends;
// Err() then gives errors::Canceled or errors::DeadlineExceeded. A Context is
// a cheap handle: copies share the same state, and any thread may use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace kavelo {

namespace detail {
struct ContextState;
}

// Ends a registration made by Context::OnDone. Stop (also run by the
// destructor) removes the callback; when the callback is already running on
// another thread, Stop waits until it has returned, so that whatever the
// callback touches may be destroyed right after.
class [[nodiscard]] OnDoneRegistration {
 public:
  OnDoneRegistration() = default;
  OnDoneRegistration(std::shared_ptr<detail::ContextState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  OnDoneRegistration(OnDoneRegistration&& o) noexcept { *this = std::move(o); }
  OnDoneRegistration& operator=(OnDoneRegistration&& o) noexcept;
  OnDoneRegistration(const OnDoneRegistration&) = delete;
  OnDoneRegistration& operator=(const OnDoneRegistration&) = delete;
  ~OnDoneRegistration() { Stop(); }
  void Stop();

 private:
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // errors::Canceled or errors::DeadlineExceeded once ended, else no error.
  ::kavelo::Err Err() const;
  bool Done() const;
  // The wall-clock deadline, if this context or one of its parents has one.
  std::optional<std::chrono::system_clock::time_point> Deadline() const;
  // Time left until the deadline (none when there is no deadline).
  std::optional<std::chrono::nanoseconds> Remaining() const;

  // Calls fn once when the context ends, on the thread that ends it (or at
  // once on this thread when it has already ended). Keep the registration
  // alive for as long as fn may run.
  OnDoneRegistration OnDone(std::function<void()> fn) const;

  // Waits until the context ends or d passes; true when it ended.
  bool WaitFor(std::chrono::nanoseconds d) const;

  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  const std::shared_ptr<detail::ContextState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::ContextState> state_;
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, std::chrono::system_clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
// A context that keeps nothing of the parent's cancellation or deadline: used
// where work must finish although its caller gave up (it usually gets a
// deadline of its own through WithTimeout).
Context WithoutCancel(const Context& parent);

// Waits for d or until ctx ends; gives ctx's error when it ended first.
Err Sleep(const Context& ctx, std::chrono::nanoseconds d);

}  // namespace kavelo
