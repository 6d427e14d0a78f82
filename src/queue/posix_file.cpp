/*
 * Wraps POSIX descriptors in two owning handles, one that appends records durably and one that
 * reads at offsets. Both are made by a static Open and give up their descriptor in Close or,
 * failing that, in the destructor; after Close their calls return ErrClosed. Failed system calls
 * become error values carrying the operation and path. The append handle also tracks the end of
 * its last fully written data, which is where a failed write is cut back to.
 */
#include "queue/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys_error.h"

namespace kavelo::queue::posix {

namespace {

FileStatus FromStat(const struct stat& st) {
  FileStatus s;
  s.size = st.st_size;
  // Widened to 64 bits before multiplying; 5 s and 7 ns give 5000000007.
  s.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.regular = S_ISREG(st.st_mode);
  return s;
}

// Reads errno, so call it directly after the failed call, before another one can overwrite it.
Err SysErr(const char* op, const std::string& path) { return platform::NewSysError(op, path, errno); }

}  // namespace

const char kPathSeparators[] = "/";

Result<FileStatus> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SysErr("stat", path);
  return FromStat(st);
}

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path, int64_t keep) {
  // Without O_CREAT a missing file is an error. O_APPEND places each write at the current end, so
  // no seek is needed after a cut.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return SysErr("open", path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Built before close, which may change errno.
    Err err = SysErr("fstat", path);
    ::close(fd);
    return err;
  }
  int64_t end = st.st_size;
  // With keep at 100, a file of 120 bytes is cut to 100; one of 80 stays at 80 and is not
  // extended.
  if (end > keep) {
    if (::ftruncate(fd, keep) != 0) {
      Err err = SysErr("truncate", path);
      if (::close(fd) != 0) err = errors::Join(err, SysErr("close", path));
      return err;
    }
    end = keep;
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path, end));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

Err AppendFile::AppendDurably(std::string_view data) {
  if (fd_ < 0) return platform::ErrClosed;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      Err err = n < 0 ? SysErr("write", path_) : platform::NewSysError("write", path_, EIO);
      // Best effort: a failure to cut back shows up as a damaged line later.
      if (done > 0 && ::ftruncate(fd_, end_) != 0) err = errors::Join(err, SysErr("truncate", path_));
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // Moved only once all of data is written, so until then end_ marks where to cut back to.
  end_ += static_cast<int64_t>(done);
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) return SysErr("fsync", path_);
  }
  return {};
}

Err AppendFile::Close() {
  if (fd_ < 0) return platform::ErrClosed;
  int fd = fd_;
  // Cleared before closing, so that neither a second Close nor the destructor closes a number that
  // may by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return SysErr("close", path_);
  return {};
}

Result<std::unique_ptr<ReadFile>> ReadFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return SysErr("open", path);
  // Regular files ignore O_NONBLOCK, but clear it so reads behave plainly.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<ReadFile>(new ReadFile(fd, path));
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileStatus> ReadFile::Status() const {
  if (fd_ < 0) return platform::ErrClosed;
  struct stat st;
  // Asks the open descriptor rather than the path, so the answer is about the file being read even
  // if the path has since been replaced.
  if (::fstat(fd_, &st) != 0) return SysErr("fstat", path_);
  return FromStat(st);
}

Result<size_t> ReadFile::ReadAt(std::span<uint8_t> buf, int64_t offset) const {
  if (fd_ < 0) return platform::ErrClosed;
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysErr("read", path_);
    // End of file is a short count, not an error: 100 bytes asked at offset 950 of a 1000-byte
    // file return 50.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Err ReadFile::Close() {
  if (fd_ < 0) return platform::ErrClosed;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return SysErr("close", path_);
  return {};
}

}  // namespace kavelo::queue::posix
