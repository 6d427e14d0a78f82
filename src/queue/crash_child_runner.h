// Runs queue_crash_child (crash_child.cpp), which uploads a file until a
// given number of chunks is confirmed and then kills itself.
#pragma once

#include <string>
#include <vector>

#include "platform/child.h"

namespace kavelo::queue::testing {

// Runs the child with these arguments to its end; killed when it reached
// its kill point. A child that could not be run reads as not killed, with
// code -1.
inline platform::ChildEnd RunCrashChild(const std::vector<std::string>& args) {
  return platform::RunChild(KAVELO_QUEUE_CRASH_CHILD, args).value_or(platform::ChildEnd{false, -1});
}

}  // namespace kavelo::queue::testing
