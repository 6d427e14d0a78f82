// Runs the processes that the crash tests kill in the middle of an upload:
// queue_crash_child (crash_child.cpp, against the box server) and
// queue_fake_crash_child (fake_crash_child.cpp, against the fake storage).
// Each ends itself with platform::KillThisProcess once a given number of
// chunks is confirmed.
#pragma once

#include <string>
#include <vector>

#include "platform/child.h"

namespace kavelo::queue::testing {

// Runs program with these arguments to its end; killed when it reached its
// kill point. A child that could not be run reads as not killed, with code
// -1.
inline platform::ChildEnd RunChildToEnd(const std::string& program, const std::vector<std::string>& args) {
  return platform::RunChild(program, args).value_or(platform::ChildEnd{false, -1});
}

#ifdef KAVELO_QUEUE_CRASH_CHILD
inline platform::ChildEnd RunCrashChild(const std::vector<std::string>& args) {
  return RunChildToEnd(KAVELO_QUEUE_CRASH_CHILD, args);
}
#endif

}  // namespace kavelo::queue::testing
