/*
 * One draw picks at most one fault per storage request; a separate draw, made only when the delay
 * share is above zero, decides on a delay.
 */
#include "devserver/faults.h"

namespace kavelo::devserver {

FaultPlan::FaultPlan(const Faults& f) : f_(f), rng_(f.seed ? *f.seed : std::random_device{}()) {}

double FaultPlan::Draw() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

FaultPlan::Decision FaultPlan::Storage() {
  Decision d;
  if (!f_.Any()) return d;
  std::lock_guard lock(mu_);
  double u = Draw();
  // With shares 0.2, 0.1 and 0.05, a draw of 0.25 gives k403.
  if (u < f_.refuse_503) d.fault = Fault::k503;
  else if (u < f_.refuse_503 + f_.refuse_403) d.fault = Fault::k403;
  else if (u < f_.refuse_503 + f_.refuse_403 + f_.drop) d.fault = Fault::kDrop;
  d.delay = f_.delay > 0 && Draw() < f_.delay;
  return d;
}

bool FaultPlan::RateLimit() {
  if (f_.api_429 <= 0) return false;
  std::lock_guard lock(mu_);
  return Draw() < f_.api_429;
}

}  // namespace kavelo::devserver
