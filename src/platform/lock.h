// An exclusive lock on a file, held for as long as the file stays open. The
// lock is per open file, so a second lock on the same file is refused both to
// another process and to another opener within this process.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace kavelo::platform {

struct FileLock {
  // Releases the lock (closes the file); calling it again does nothing.
  // Empty unless the lock was taken.
  std::function<void()> unlock;
  // Someone else holds the lock.
  bool busy = false;
  // Any other failure (ErrInvalidPath for a path the system cannot take).
  Err err;
};

// Opens (creating when needed, 0600) and locks the file. The file's content
// is never touched and the file is never removed.
FileLock LockFile(const std::string& path);

}  // namespace kavelo::platform
