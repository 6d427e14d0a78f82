// Runs the processes that the crash tests kill in the middle of an upload:
// queue_crash_child (crash_child.cpp, against the box server) and
// queue_fake_crash_child (fake_crash_child.cpp, against the fake storage).
// Each kills itself once a given number of chunks is confirmed.
#pragma once

#ifdef _WIN32
#include "platform/windows/wide.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <string>
#include <vector>

namespace kavelo::queue::testing {

// The exit code of a child that killed itself on Windows, where a process
// ends with a code and no signal.
inline constexpr unsigned kKilledExitCode = 137;

// Ends this process at once, as a crash would: no destructor, no flush.
[[noreturn]] inline void KillThisProcess() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  for (;;) {
  }
}

// How a child ended: killed by KillThisProcess, or with an exit code (-1
// when it could not be started or waited for).
struct ChildEnd {
  bool killed = false;
  int exit_code = -1;
};

#ifdef _WIN32
inline ChildEnd RunChild(const std::string& program, const std::vector<std::string>& args) {
  // The test's arguments hold no quotes, so quoting each one is enough.
  std::string line = "\"" + program + "\"";
  for (const auto& a : args) line += " \"" + a + "\"";
  std::wstring wide;
  if (!platform::win::Widen(line, wide)) return {};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
  CloseHandle(pi.hThread);
  DWORD code = 0;
  bool waited = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!waited) return {};
  return {code == kKilledExitCode, static_cast<int>(code)};
}
#else
// The child's wait status, or -1.
inline int RunChildStatus(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program;
  argv.push_back(prog.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

inline ChildEnd RunChild(const std::string& program, const std::vector<std::string>& args) {
  int status = RunChildStatus(program, args);
  if (status == -1) return {};
  if (WIFSIGNALED(status)) return {WTERMSIG(status) == SIGKILL, -1};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

#ifdef KAVELO_QUEUE_CRASH_CHILD
// Runs queue_crash_child with these arguments; its wait status, or -1.
inline int RunCrashChild(const std::vector<std::string>& args) {
  return RunChildStatus(KAVELO_QUEUE_CRASH_CHILD, args);
}
#endif
#endif

}  // namespace kavelo::queue::testing
