// Running another program to its end, and ending this one at once, as a
// crash would: what the tests that kill an upload in the middle need.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kavelo::platform {

struct ChildEnd {
  // Ended by KillThisProcess (or, on Linux, by SIGKILL from anywhere).
  bool killed = false;
  // The exit code when it ended by itself.
  int code = 0;
};

// Runs the program at path with args after its name, with this process's
// environment, and waits for its end.
Result<ChildEnd> RunChild(const std::string& path, const std::vector<std::string>& args);

// Ends this process at once: no handler, destructor or buffered output of
// it runs, exactly as when it is killed from outside (SIGKILL on Linux,
// TerminateProcess on Windows).
[[noreturn]] void KillThisProcess();

}  // namespace kavelo::platform
