/*
 * Converts text between the program's UTF-8 and the UTF-16 of Windows calls. Paths go through
 * Widen and come out absolute, in the long form that is not bound by MAX_PATH. Failures pass from
 * a Windows code through ErrnoOf into a SysError, so callers can test errno values.
 */
#include "platform/windows/wide.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/sys_error.h"

namespace kavelo::platform::win {

bool Widen(std::string_view utf8, std::wstring& out) {
  out.clear();
  // MultiByteToWideChar fails on length 0, so empty text is answered here as a success.
  if (utf8.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                             n) == n;
}

// Unlike Widen this does not refuse bad input: with flags 0 an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool SystemPath(const std::string& path, std::wstring& out) {
  // A NUL inside would end the path early at c_str(), naming another file.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::wstring w;
  if (!Widen(path, w)) return false;
  // Must come before the prefix test and the long form, in which Windows no longer reads "/" as a
  // separator.
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (w.starts_with(L"\\\\?\\")) {
    out = std::move(w);
    return true;
  }
  // GetFullPathNameW makes the path absolute and removes "." and ".."
  // (the \\?\ form passes names through unchanged, so it must come after).
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return false;
  // The first call counts the terminator, the second does not: "C:\a" gives 5, then 4. A result of
  // 5 or more would mean the path no longer fits.
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  // A device path ("\\.\NUL", "\\.\pipe\name") stays as it is: it names no
  // share, and the long form would make it one.
  if (full.starts_with(L"\\\\.\\")) out = std::move(full);
  else if (full.starts_with(L"\\\\")) out = L"\\\\?\\UNC\\" + full.substr(2);
  else out = L"\\\\?\\" + full;
  return true;
}

int ErrnoOf(DWORD code) {
  // A missing drive or share counts as ENOENT too, so IsNotExist holds for it; unlisted codes
  // become EIO.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

Err CodeError(std::string op, std::string path, DWORD code) {
  return NewSysError(std::move(op), std::move(path), ErrnoOf(code));
}

// Call it straight after the failing call, as another Windows call may replace the thread's last
// error.
Err LastError(std::string op, std::string path) { return CodeError(std::move(op), std::move(path), GetLastError()); }

// An unset variable and an empty one both give "".
std::string Env(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v == nullptr ? std::string() : Narrow(v);
}

}  // namespace kavelo::platform::win
