// Runs queue_crash_child (crash_child.cpp), which uploads a file until a
// given number of chunks is confirmed and then kills itself with SIGKILL.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace kavelo::queue::testing {

// Runs the child with these arguments; its wait status, or -1.
inline int RunCrashChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = KAVELO_QUEUE_CRASH_CHILD;
  argv.push_back(prog.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace kavelo::queue::testing
