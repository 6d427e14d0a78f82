// A path as the UTF-8 text that the platform layer and SQLite take. On
// Windows a path's string() is in the system's ANSI code page, which cannot
// hold every name; u8string() is UTF-8 on both systems.
#pragma once

#include <filesystem>
#include <string>

namespace kavelo::devserver {

inline std::string PathText(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace kavelo::devserver
