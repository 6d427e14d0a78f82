// Files for the queue's tests, made the same way on both systems. The
// program's paths are UTF-8 texts; std::filesystem on Windows reads a plain
// std::string in the ANSI code page, so every path goes through FsPath.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kavelo::queue::testing {

inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Writes content as the whole file in place (as an editor saving over it
// does), making missing parent directories.
inline void WriteTestFile(const std::string& path, std::string_view content) {
  size_t sep = path.find_last_of("/\\");
  ASSERT_NE(sep, std::string::npos) << path;
  ASSERT_FALSE(platform::MakeDirs(path.substr(0, sep))) << path;
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "writing " << path;
}

// Sets the file's modification time to a whole second since 1970 (UTC).
inline void SetModified(const std::string& path, int64_t unix_seconds) {
  using namespace std::chrono;
  std::error_code ec;
  std::filesystem::last_write_time(
      FsPath(path), std::filesystem::file_time_type::clock::from_sys(sys_seconds(seconds(unix_seconds))), ec);
  ASSERT_FALSE(ec) << "setting the time of " << path << ": " << ec.message();
}

}  // namespace kavelo::queue::testing
