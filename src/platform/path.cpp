/*
 * POSIX paths are plain bytes, so the conversions here pass them through unchanged.
 */
#include "platform/path.h"

namespace kavelo::platform {

bool IsAbsolutePath(std::string_view path) { return path.starts_with('/'); }

std::string NormalPath(std::string_view path) {
  // lexically_normal keeps a trailing slash ("/a/" stays "/a/"); the loop drops it but spares "/".
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool FsPath(std::string_view utf8, std::filesystem::path& out) {
  out = std::filesystem::path(utf8);
  return true;
}

std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }

}  // namespace kavelo::platform
