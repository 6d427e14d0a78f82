// The arguments from the UTF-16 command line: main's argv went through the
// ANSI code page, which has no room for most of Unicode.
#include "platform/args.h"

// shellapi.h needs the definitions of windows.h before it.
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace kavelo::platform {

std::vector<std::string> SplitCommandLine(std::wstring_view command_line) {
  // CommandLineToArgvW wants a terminated text; an empty one would give the
  // path of this executable instead of nothing.
  std::wstring line(command_line);
  if (line.empty()) return {};
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(line.c_str(), &n);
  if (wide == nullptr) return {};
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(win::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::vector<std::string> Utf8Args(int argc, char** argv) {
  std::vector<std::string> args = SplitCommandLine(GetCommandLineW());
  if (args.empty()) return std::vector<std::string>(argv, argv + argc);
  return args;
}

}  // namespace kavelo::platform
