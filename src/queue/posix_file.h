// The queue's own file calls that the platform layer does not offer (yet):
// an append handle that forces every record to disk, and positional reads of
// a source file. Every operating-system call of the queue lives in
// posix_file.cpp; failures are platform::SysError values, so
// platform::IsNotExist recognises a missing file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kavelo::queue::posix {

// What the queue needs to know of a file's status.
struct FileStatus {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970 (UTC)
  bool regular = false;
  bool operator==(const FileStatus&) const = default;
};

// The characters that end a directory in a path: '/' on POSIX; '/' and '\\'
// on Windows, where both are separators.
extern const char kPathSeparators[];

// The status of the file that path names (following symbolic links).
Result<FileStatus> Stat(const std::string& path);

// A file opened for writing at its end. Not safe for concurrent use.
class AppendFile {
 public:
  // Opens an existing file for writing only; cuts it to keep bytes when it
  // is longer (a torn last line), then positions at its end.
  static Result<std::unique_ptr<AppendFile>> Open(const std::string& path, int64_t keep);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes data in one write and forces it to stable storage. When the write
  // fails part-way, the file is cut back to its previous end, so that a torn
  // line never sits in front of a later record.
  Err AppendDurably(std::string_view data);
  Err Close();

 private:
  AppendFile(int fd, std::string path, int64_t end) : fd_(fd), path_(std::move(path)), end_(end) {}
  int fd_;
  std::string path_;
  int64_t end_;
};

// A file opened read-only, read at offsets (no shared position, so several
// threads may read at once).
class ReadFile {
 public:
  // A FIFO or device is opened without blocking, so that the caller can
  // refuse it after looking at Status.
  static Result<std::unique_ptr<ReadFile>> Open(const std::string& path);
  ~ReadFile();
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  Result<FileStatus> Status() const;
  // Reads until buf is full or the file ends; returns the count read.
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) const;
  Err Close();

 private:
  ReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace kavelo::queue::posix
