// Fault injection: decides, request by request, whether storage refuses,
// delays or drops it. One generator under a lock, so that a fixed seed gives
// the same sequence of decisions.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

#include "devserver/server.h"

namespace kavelo::devserver {

enum class Fault { kNone, k503, k403, kDrop };

class FaultPlan {
 public:
  explicit FaultPlan(const Faults& f);

  struct Decision {
    Fault fault = Fault::kNone;
    bool delay = false;
  };
  // For one storage request.
  Decision Storage();
  // For one authenticated API request: true when it is to be answered 429.
  bool RateLimit();

  const Faults& config() const { return f_; }

 private:
  double Draw();  // under mu_

  Faults f_;
  std::mutex mu_;
  std::mt19937_64 rng_;
};

}  // namespace kavelo::devserver
