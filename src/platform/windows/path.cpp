#include "platform/path.h"

namespace kavelo::platform {

namespace {

bool Separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && Separator(path[2]))
    return true;
  // "\\server\share", "\\?\C:\...", "\\.\device": two separators and a name.
  return path.size() >= 3 && Separator(path[0]) && Separator(path[1]) && !Separator(path[2]);
}

}  // namespace kavelo::platform
