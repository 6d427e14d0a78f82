// Files and directories the program owns. Directories are created
// owner-only (0700) and files owner read/write (0600). Files that must never
// be seen half-written go through WriteFileAtomic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace kavelo::platform {

// Creates the directory and any missing parents with the given permissions
// (an existing directory is fine; something else in the way is an error).
Err MakeDirs(const std::string& path, uint32_t mode = 0700);
// Sets the permissions of an existing file or directory.
Err SetMode(const std::string& path, uint32_t mode);
// The permission bits of a file or directory.
Result<uint32_t> ModeOf(const std::string& path);

// Removes a file or an empty directory; a missing one is no error.
Err Remove(const std::string& path);
// Removes a directory with everything in it; a missing one is no error.
Err RemoveAll(const std::string& path);
// Renames a file, replacing the target.
Err Rename(const std::string& from, const std::string& to);

// Makes a new directory, owner-only, in the system's temporary directory
// whose name begins with prefix; returns its path.
Result<std::string> MakeTempDir(std::string_view prefix);

// Reads a whole file of at most max_bytes (a larger one is an error).
// A missing file gives an error for which IsNotExist is true.
Result<std::string> ReadFile(const std::string& path, size_t max_bytes);

// Which step of WriteFileAtomic failed.
enum class WriteStep {
  kWrite,    // creating, writing, flushing or closing the temporary file
  kPlace,    // renaming it over the target
  kSyncDir,  // flushing the directory after the rename (the new file is in place)
};

// The failure of WriteFileAtomic; its text is the cause's text.
class AtomicWriteError : public ErrorNode {
 public:
  AtomicWriteError(WriteStep step, Err cause) : step_(step), cause_(std::move(cause)) {}
  std::string Text() const override { return cause_.Text(); }
  std::vector<Err> Causes() const override { return {cause_}; }
  WriteStep step() const { return step_; }

 private:
  WriteStep step_;
  Err cause_;
};

// Writes data to path so that readers see either the old file or the whole
// new one: a temporary file named temp_prefix and a random suffix in the
// same directory is written, flushed to disk, closed and renamed over path,
// and then the directory itself is flushed so that the rename survives a
// power loss. A failure before the rename removes the temporary file. The
// error, when there is one, is an AtomicWriteError naming the step.
Err WriteFileAtomic(const std::string& path, ByteView data, std::string_view temp_prefix = ".tmp-",
                    uint32_t mode = 0600);

// A file opened for appending (the rotating log). Not safe for concurrent
// use; the caller serialises.
class AppendFile {
 public:
  // Opens path for writing at its end, creating it with mode when missing.
  static Result<std::unique_ptr<AppendFile>> Open(const std::string& path, uint32_t mode = 0600);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // The file's current size in bytes.
  Result<int64_t> Size() const;
  // Writes all of data (a short write is continued) and returns its length.
  // After Close: ErrClosed.
  Result<size_t> Write(ByteView data);
  // Closes the file; later calls give ErrClosed.
  Err Close();

 private:
  AppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace kavelo::platform
