// An optional capability of an engine, used only by development builds: an
// offer made as if it came from outside the window ("shell" or "vidiror").
// The production engine does not offer it.
#pragma once

#include <string>

#include "base/result.h"
#include "core/types.h"

namespace kavelo::shell {

class Simulator {
 public:
  virtual ~Simulator() = default;
  virtual Result<core::Offer> Simulate(const std::string& kind) = 0;
};

}  // namespace kavelo::shell
