// Failures of operating-system calls, with the call, the path and the
// system's error number kept for tests and callers that must tell cases
// apart (a busy lock, a missing file).
#pragma once

#include <string>

#include "base/error.h"

namespace kavelo::platform {

class SysError : public ErrorNode {
 public:
  SysError(std::string op, std::string path, int errnum);
  // "open /x/lock: Permission denied"
  std::string Text() const override;
  int errnum() const { return errnum_; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }

 private:
  std::string op_;
  std::string path_;
  int errnum_;
};

Err NewSysError(std::string op, std::string path, int errnum);

// Whether err's chain holds a system failure that says the file or
// directory does not exist.
bool IsNotExist(const Err& err);

// A path that the system cannot take (it holds a NUL character).
extern const Err ErrInvalidPath;  // "platform: ongeldig pad"

// Use of a file after it was closed.
extern const Err ErrClosed;  // "file already closed"

}  // namespace kavelo::platform
