// Handing this process over to another program, and finding the programs
// that are installed beside this one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavelo::platform {

// The path that relative names from the folder of the running executable,
// lexically normalised ("/usr/bin" with "../libexec/x" is "/usr/libexec/x"),
// so that what is written into desktop entries is a plain path. Empty when
// the system cannot tell where the executable lies.
std::string BesideExecutable(std::string_view relative);

// Whether path names a file that this process may execute.
bool IsExecutable(const std::string& path);

// Replaces this process with the program at path: the same process id,
// environment and working directory, with argv as its whole argument list
// (argv[0] included). Returns only when that failed, with the reason.
Err ExecProgram(const std::string& path, const std::vector<std::string>& argv);

}  // namespace kavelo::platform
