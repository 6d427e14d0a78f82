/*
 * Wraps POSIX file calls and turns their failures into errors that carry the call's name, the path
 * and errno. Small helpers retry calls that a signal interrupted and finish short writes;
 * WriteFileAtomic and AppendFile both build on them. WriteFileAtomic depends on its order: write
 * and flush a temporary file, rename it, flush the directory. An AppendFile owns its descriptor
 * from Open until Close or destruction, with -1 marking it closed.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/sys_error.h"

namespace kavelo::platform {

namespace {

// The system calls take C strings, which end at the first NUL: "a\0b" would act on "a". Callers
// refuse such a path instead.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Works on the text alone: "a" gives ".", "/a" gives "/", "/a/b" gives "/a".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// close() is not retried on EINTR: on Linux the descriptor is gone either way.
Err CloseFD(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) return NewSysError("close", path, errno);
  return {};
}

// write may take less than it is offered: if 4 of 10 bytes go out, done becomes 4 and the next
// call offers the remaining 6.
Err WriteAll(int fd, ByteView data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewSysError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Err SyncFD(int fd, const std::string& path) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return NewSysError("fsync", path, errno);
  }
  return {};
}

Err RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link in the tree is itself unlinked and what it
  // points to stays.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return NewSysError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return NewSysError("opendir", path, errno);
    // The names are collected and the directory closed before recursing, so entries are not
    // removed while it is being read and a deep tree does not hold one descriptor per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) TRY(RemoveTree(path + "/" + name));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return NewSysError("rmdir", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return NewSysError("unlink", path, errno);
  return {};
}

}  // namespace

Err MakeDirs(const std::string& path, uint32_t mode) {
  if (path.empty() || HasNul(path)) return ErrInvalidPath;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return NewSysError("mkdir", path, ENOTDIR);
  }
  std::string parent = ParentOf(path);
  // With only "/a" present, "/a/b/c" recurses to "/a/b", makes that, then makes "c" on the way
  // back. An existing directory ends the recursion.
  if (parent != path && parent != "." && parent != "/") TRY(MakeDirs(parent, mode));
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // The stat below can overwrite errno, so mkdir's own error is saved for the report.
    int err = errno;
    // Another process may have made it meanwhile.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return NewSysError("mkdir", path, err);
  }
  return {};
}

Err SetMode(const std::string& path, uint32_t mode) {
  if (HasNul(path)) return ErrInvalidPath;
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return NewSysError("chmod", path, errno);
  return {};
}

Result<uint32_t> ModeOf(const std::string& path) {
  if (HasNul(path)) return ErrInvalidPath;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return NewSysError("stat", path, errno);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
  // becomes 0600.
  return static_cast<uint32_t>(st.st_mode & 07777);
}

Err Remove(const std::string& path) {
  if (HasNul(path)) return ErrInvalidPath;
  if (::remove(path.c_str()) != 0 && errno != ENOENT) return NewSysError("remove", path, errno);
  return {};
}

Err RemoveAll(const std::string& path) {
  if (path.empty() || HasNul(path)) return ErrInvalidPath;
  return RemoveTree(path);
}

Err Rename(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return ErrInvalidPath;
  if (::rename(from.c_str(), to.c_str()) != 0) return NewSysError("rename", from, errno);
  return {};
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/" + std::string(prefix) + "XXXXXX";
  if (HasNul(pattern)) return ErrInvalidPath;
  // mkdtemp writes the name it chose over the six X's, so it needs a writable copy ending in NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return NewSysError("mkdtemp", pattern, errno);
  return std::string(buf.data());
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  if (HasNul(path)) return ErrInvalidPath;
  int fd = RetryOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewSysError("open", path, errno);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return NewSysError("read", path, err);
    }
    if (n == 0) break;
    // Checked before appending, so out never grows past max_bytes; a file of exactly that size
    // passes. Counting the bytes read also holds the limit when the file grows meanwhile.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return NewSysError("read", path, EFBIG);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

Err WriteTemp(const std::string& temp, ByteView data, uint32_t mode) {
  // O_EXCL makes an existing name an error, so the data never goes into a file or through a link
  // that was already there.
  int fd = RetryOpen(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return NewSysError("open", temp, errno);
  Err err = WriteAll(fd, data, temp);
  if (!err) err = SyncFD(fd, temp);
  // Closed even after a failed write or flush, so the descriptor does not leak; the earlier error
  // is the one returned.
  Err close_err = CloseFD(fd, temp);
  return err ? err : close_err;
}

Err Failed(WriteStep step, Err cause) { return Err(std::make_shared<AtomicWriteError>(step, std::move(cause))); }

}  // namespace

Err WriteFileAtomic(const std::string& path, ByteView data, std::string_view temp_prefix, uint32_t mode) {
  if (path.empty() || HasNul(path) || HasNul(temp_prefix)) return Failed(WriteStep::kWrite, ErrInvalidPath);
  std::string dir = ParentOf(path);
  uint8_t suffix[8];
  if (Err e = RandomBytes(suffix)) return Failed(WriteStep::kWrite, e);
  // It sits beside the target because rename cannot cross file systems.
  std::string temp = dir + "/" + std::string(temp_prefix) + Hex(suffix);

  if (Err e = WriteTemp(temp, data, mode)) {
    ::unlink(temp.c_str());
    return Failed(WriteStep::kWrite, e);
  }
  // WriteTemp has flushed the data by now. Renaming before that flush could leave the target's
  // name on incomplete content after a power loss.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Failed(WriteStep::kPlace, NewSysError("rename", temp, err));
  }
  int dfd = RetryOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Failed(WriteStep::kSyncDir, NewSysError("open", dir, errno));
  Err err = SyncFD(dfd, dir);
  ::close(dfd);
  // A file system that cannot flush directories has nothing more to do.
  if (auto* se = errors::As<SysError>(err); se != nullptr && se->errnum() == EINVAL) err = {};
  if (err) return Failed(WriteStep::kSyncDir, err);
  return {};
}

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path, uint32_t mode) {
  if (HasNul(path)) return ErrInvalidPath;
  // With O_APPEND the system puts each write at the file's current end, even if something else has
  // made the file longer since.
  int fd = RetryOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return NewSysError("open", path, errno);
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<int64_t> AppendFile::Size() const {
  if (fd_ < 0) return ErrClosed;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return NewSysError("fstat", path_, errno);
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> AppendFile::Write(ByteView data) {
  if (fd_ < 0) return ErrClosed;
  TRY(WriteAll(fd_, data, path_));
  return data.size();
}

Err AppendFile::Close() {
  if (fd_ < 0) return ErrClosed;
  int fd = fd_;
  // Cleared before closing, so the object counts as closed even when close fails, and the
  // destructor cannot close a descriptor number that has since been reused.
  fd_ = -1;
  return CloseFD(fd, path_);
}

}  // namespace kavelo::platform
