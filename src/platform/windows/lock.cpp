// The data directory's lock on Windows: the lock file opened with share
// mode 0, so that no other open of it succeeds (in this process or another)
// until the handle is closed; the system closes it when the process dies.
#include "platform/lock.h"

#include <atomic>
#include <memory>

#include "platform/sys_error.h"
#include "platform/windows/wide.h"

namespace kavelo::platform {

FileLock LockFile(const std::string& path) {
  FileLock out;
  std::wstring wpath;
  if (!win::SystemPath(path, wpath)) {
    out.err = ErrInvalidPath;
    return out;
  }
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) out.busy = true;
    else out.err = win::CodeError("open", path, code);
    return out;
  }
  auto held = std::make_shared<std::atomic<HANDLE>>(h);
  out.unlock = [held] {
    HANDLE f = held->exchange(nullptr);
    if (f != nullptr) CloseHandle(f);
  };
  return out;
}

}  // namespace kavelo::platform
