// The program's command-line arguments as UTF-8, the encoding of every text
// in the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavelo::platform {

// The arguments of this process, argv[0] first, as UTF-8. On Linux they are
// main's argv as it is (the system hands over bytes, UTF-8 by convention).
// On Windows main's argv is in the ANSI code page, where a name such as
// "één €😀.bin" loses characters, so they are read again from the process's
// UTF-16 command line, split by the rules the C runtime splits it by; argc
// and argv are then used only when that cannot be read.
std::vector<std::string> Utf8Args(int argc, char** argv);

#ifdef _WIN32
// A UTF-16 command line split as Windows splits it (CommandLineToArgvW:
// quotes, backslashes before quotes) and converted to UTF-8. Empty when it
// cannot be split.
std::vector<std::string> SplitCommandLine(std::wstring_view command_line);
#endif

}  // namespace kavelo::platform
