// The renewal lock of one token resource: held across the token request,
// so that concurrent callers wait for one renewal and share its result.
// Waiting ends with the caller's context.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace kavelo::auth {

class FlightLock {
 public:
  Err Lock(const Context& ctx) {
    {
      std::lock_guard lock(mu_);
      if (!held_) {
        held_ = true;
        return {};
      }
    }
    // Registered without mu_: the callback takes it, and runs at once on
    // this thread when the context has already ended.
    auto reg = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    while (held_) {
      if (Err e = ctx.Err()) return e;
      cv_.wait(lock);
    }
    held_ = true;
    return {};
  }

  void Unlock() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace kavelo::auth
