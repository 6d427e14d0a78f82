/*
 * Starts a program with posix_spawn and blocks until it ends, or ends the calling process with
 * SIGKILL, which a parent waiting in RunChild sees as killed with code -1.
 */
#include "platform/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sys_error.h"

extern char** environ;

namespace kavelo::platform {

Result<ChildEnd> RunChild(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = path;
  argv.push_back(prog.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ)) return NewSysError("posix_spawn", path, e);
  int status = 0;
  pid_t r;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again.
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return NewSysError("waitpid", path, errno);
  ChildEnd end;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // exit(3) gives 3; death by a signal gives -1.
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

void KillThisProcess() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

}  // namespace kavelo::platform
