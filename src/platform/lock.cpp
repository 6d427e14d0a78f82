/*
 * Opens the file and takes a non-blocking flock, so a held lock is reported as busy at once; the
 * returned closure gives it up by closing the descriptor.
 */
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/sys_error.h"

namespace kavelo::platform {

FileLock LockFile(const std::string& path) {
  FileLock out;
  if (path.empty() || path.find('\0') != std::string::npos) {
    out.err = ErrInvalidPath;
    return out;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    out.err = NewSysError("open", path, errno);
    return out;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) out.busy = true;
    else out.err = NewSysError("flock", path, err);
    return out;
  }
  auto held = std::make_shared<std::atomic<int>>(fd);
  out.unlock = [held] {
    // Copies of unlock share this atomic; the first call takes the descriptor, later ones get -1.
    int f = held->exchange(-1);
    if (f >= 0) ::close(f);
  };
  return out;
}

}  // namespace kavelo::platform
