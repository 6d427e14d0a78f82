// The test of the executable path that every command line is built from.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kavelo::osint {

// A Windows path: not empty, none of '"', '%', CR, LF, NUL (they would break
// the quoted command line), and absolute: a drive letter, a colon and a
// slash or backslash, or two backslashes followed by more.
Err checkExe(std::string_view exe);

// A POSIX path for a desktop entry: the same forbidden characters and no
// other control character (a desktop entry value is one line), beginning
// with '/'.
Err checkPosixExe(std::string_view exe);

}  // namespace kavelo::osint
