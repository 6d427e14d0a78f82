#include "platform/path.h"

#include <vector>

#include "platform/windows/wide.h"

namespace kavelo::platform {

namespace {

bool Separator(char c) { return c == '\\' || c == '/'; }

bool DriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The element of path that begins at i, moving i past it and past the
// separators after it.
std::string_view NextElement(std::string_view path, size_t& i) {
  size_t start = i;
  while (i < path.size() && !Separator(path[i])) ++i;
  std::string_view element = path.substr(start, i - start);
  while (i < path.size() && Separator(path[i])) ++i;
  return element;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && Separator(path[2]))
    return true;
  // "\\server\share", "\\?\C:\...", "\\.\device": two separators and a name.
  return path.size() >= 3 && Separator(path[0]) && Separator(path[1]) && !Separator(path[2]);
}

// Written out rather than left to std::filesystem, whose MinGW build (GCC
// 12) knows no share: "\\server\share" came back as "\server\share", a path
// from the current drive's root, and "\\?\" and "\\.\" paths lost their
// prefix. Only ASCII separators are looked at, so UTF-8 passes unchanged.
std::string NormalPath(std::string_view path) {
  if (path.size() >= 4 && Separator(path[0]) && Separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
      Separator(path[3]))
    return std::string(path);
  std::string root;
  bool rooted = false;  // whether ".." stops at the root
  size_t i = 0;
  if (path.size() >= 3 && Separator(path[0]) && Separator(path[1]) && !Separator(path[2])) {
    // A share: its server and share names belong to the root.
    i = 2;
    root = "\\\\";
    root += NextElement(path, i);
    if (i < path.size()) {
      root += '\\';
      root += NextElement(path, i);
    }
    rooted = true;
  } else if (path.size() >= 2 && DriveLetter(path[0]) && path[1] == ':') {
    root = path.substr(0, 2);
    i = 2;
    if (i < path.size() && Separator(path[i])) {
      root += '\\';
      rooted = true;
      while (i < path.size() && Separator(path[i])) ++i;
    }
  } else if (!path.empty() && Separator(path[0])) {
    root = "\\";
    rooted = true;
    while (i < path.size() && Separator(path[i])) ++i;
  }

  std::vector<std::string_view> elements;
  while (i < path.size()) {
    std::string_view e = NextElement(path, i);
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elements.empty() && elements.back() != "..") elements.pop_back();
      else if (!rooted) elements.push_back(e);
      continue;
    }
    elements.push_back(e);
  }

  std::string out = root;
  if (rooted && !elements.empty() && out.back() != '\\') out += '\\';
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += '\\';
    out += elements[k];
  }
  if (out.empty() && !path.empty()) out = ".";
  return out;
}

// Through UTF-16, which is what the Windows build's std::filesystem holds:
// its char8_t conversion would throw on invalid UTF-8.
bool FsPath(std::string_view utf8, std::filesystem::path& out) {
  std::wstring wide;
  if (!win::Widen(utf8, wide)) {
    out.clear();
    return false;
  }
  out = std::filesystem::path(std::move(wide));
  return true;
}

std::string Utf8Path(const std::filesystem::path& path) { return win::Narrow(path.native()); }

}  // namespace kavelo::platform
