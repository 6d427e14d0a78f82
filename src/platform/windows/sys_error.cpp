/*
 * Builds error values that hold an operation, a path and an errno number, and recognises the one
 * for a missing file by that number, not by its text.
 */
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

namespace kavelo::platform {

const Err ErrInvalidPath = errors::New("platform: ongeldig pad");
const Err ErrClosed = errors::New("file already closed");

SysError::SysError(std::string op, std::string path, int errnum)
    : op_(std::move(op)), path_(std::move(path)), errnum_(errnum) {}

std::string SysError::Text() const {
  char buf[256];
  // A failed lookup leaves the reason empty, so the text then ends in ": ".
  if (strerror_s(buf, sizeof buf, errnum_) != 0) buf[0] = '\0';
  std::string out = op_;
  if (!path_.empty()) out += " " + path_;
  return out + ": " + buf;
}

Err NewSysError(std::string op, std::string path, int errnum) {
  return Err(std::make_shared<SysError>(std::move(op), std::move(path), errnum));
}

// False too for an error in which no SysError is found.
bool IsNotExist(const Err& err) {
  const SysError* e = errors::As<SysError>(err);
  return e != nullptr && e->errnum() == ENOENT;
}

}  // namespace kavelo::platform
