/*
 * Locates programs next to the running executable and hands the process over to another one,
 * reporting a failed exec as an ordinary error.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/datadir.h"
#include "platform/sys_error.h"

namespace kavelo::platform {

std::string BesideExecutable(std::string_view relative) {
  std::string exe = ExecutablePath();
  if (exe.empty()) return {};
  return (std::filesystem::path(exe).parent_path() / relative).lexically_normal().string();
}

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

Err ExecProgram(const std::string& path, const std::vector<std::string>& argv) {
  if (argv.empty()) return errors::New("platform: geen programmanaam om mee te geven");
  std::vector<char*> list;
  list.reserve(argv.size() + 1);
  // execv takes non-const pointers but does not change the texts; they stay owned by argv, which
  // must outlive the call.
  for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
  list.push_back(nullptr);
  // What this process wrote but did not yet flush would be lost with it.
  std::fflush(nullptr);
  ::execv(path.c_str(), list.data());
  // Reached only on failure, since a successful execv does not return.
  return NewSysError("execv", path, errno);
}

}  // namespace kavelo::platform
