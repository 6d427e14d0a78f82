// Files and directories on Windows. Every path goes to the system as UTF-16
// in its \\?\ form (names outside the BMP, paths beyond 260 characters).
// Windows has no permission bits: the program's files live under the user's
// LOCALAPPDATA, whose inherited access list already keeps them to that user,
// so the modes are not applied and ModeOf reports owner-only.
#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <vector>

#include "platform/sys_error.h"
#include "platform/windows/wide.h"

namespace kavelo::platform {

namespace {

// Cuts at the last separator of either kind, but keeps it at a root: "C:\data\x" gives "C:\data",
// while "C:\x" gives "C:\", because "C:" alone means the current directory of that drive. A bare
// name gives ".".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
  return path.substr(0, slash);
}

// Ends the climb in MakeDirs: an empty path, a lone separator, "C:" and "C:\" have no parent to
// create.
bool IsRoot(const std::string& path) {
  return path.empty() || path == "/" || path == "\\" || (path.size() <= 3 && path.size() >= 2 && path[1] == ':');
}

// Sole owner of a system handle, so that an early return closes it too. Copying is off because two
// owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, other system calls with null; neither
  // may go to CloseHandle.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // The caller must close what it gets; the destructor then finds an invalid handle and does
  // nothing.
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// Success means that all of data was handed to the system. After an error the first part may
// already be in the file.
Err WriteAll(HANDLE h, ByteView data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    // WriteFile counts in 32 bits, so a larger size would be cut off. Full writes of 1 GiB at most
    // turn 2.5 GiB into three calls.
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!WriteFile(h, data.data() + done, want, &n, nullptr)) return win::LastError("write", path);
    done += n;
  }
  return {};
}

// Removes the contents before the directory itself. The system gets wpath, while path names the
// same entry in error texts. An entry that is already gone counts as removed; the first other
// failure stops the walk and leaves the rest in place.
Err RemoveTree(const std::wstring& wpath, const std::string& path) {
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (win::ErrnoOf(code) == ENOENT) return {};
    return win::CodeError("stat", path, code);
  }
  // A directory link (junction) is removed as a link, never followed.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((wpath + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
      // The names are gathered and the search closed before going deeper: an open search handle
      // would keep its directory from being removed, and a deep tree would hold one per level.
      std::vector<std::wstring> names;
      do {
        std::wstring_view name = fd.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(name);
      } while (FindNextFileW(find, &fd));
      FindClose(find);
      for (const auto& name : names) TRY(RemoveTree(wpath + L"\\" + name, path + "\\" + win::Narrow(name)));
    }
    if (!RemoveDirectoryW(wpath.c_str())) {
      DWORD code = GetLastError();
      if (win::ErrnoOf(code) != ENOENT) return win::CodeError("rmdir", path, code);
    }
    return {};
  }
  // DeleteFileW refuses a read-only file. The result is not checked here, because the removal
  // below reports the failure if the attribute stayed.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wpath.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  // A directory that gets here is a link, and RemoveDirectoryW takes away the link while its
  // target stays.
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wpath.c_str()) : DeleteFileW(wpath.c_str());
  if (!ok) {
    DWORD code = GetLastError();
    if (win::ErrnoOf(code) != ENOENT) return win::CodeError("unlink", path, code);
  }
  return {};
}

}  // namespace

// Creates missing parents first by calling itself: for "C:\a\b" on an empty drive it goes up to
// "C:\a", stops at the root "C:\", then makes "a" and after it "b". An existing directory is
// success, an existing file ENOTDIR.
Err MakeDirs(const std::string& path, uint32_t) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return NewSysError("mkdir", path, ENOTDIR);
  }
  std::string parent = ParentOf(path);
  if (parent != path && parent != "." && !IsRoot(parent)) TRY(MakeDirs(parent));
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    // Saved first, because the attribute call below can overwrite the last error.
    DWORD code = GetLastError();
    // Another process may have made it meanwhile.
    attrs = GetFileAttributesW(w.c_str());
    if (code == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return {};
    return win::CodeError("mkdir", path, code);
  }
  return {};
}

// Changes nothing, but a missing path is still an error.
Err SetMode(const std::string& path, uint32_t) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) return win::LastError("chmod", path);
  return {};
}

Result<uint32_t> ModeOf(const std::string& path) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::LastError("stat", path);
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return 0700u;
  return (attrs & FILE_ATTRIBUTE_READONLY) ? 0400u : 0600u;
}

// Takes a single entry: a directory that still has contents fails, unlike in RemoveAll. A path
// that is gone beforehand, or vanishes between the two calls, is success.
Err Remove(const std::string& path) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (win::ErrnoOf(code) == ENOENT) return {};
    return win::CodeError("remove", path, code);
  }
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
  if (!ok) {
    DWORD code = GetLastError();
    if (win::ErrnoOf(code) != ENOENT) return win::CodeError("remove", path, code);
  }
  return {};
}

Err RemoveAll(const std::string& path) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  return RemoveTree(w, path);
}

Err Rename(const std::string& from, const std::string& to) {
  std::wstring wf, wt;
  if (!win::SystemPath(from, wf) || !win::SystemPath(to, wt)) return ErrInvalidPath;
  // An existing file at the target is replaced. Without MOVEFILE_COPY_ALLOWED, a move to another
  // volume fails instead of becoming a copy.
  if (!MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win::LastError("rename", from);
  return {};
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return win::LastError("gettemppath", "");
  std::string base = win::Narrow(std::wstring_view(buf, n));
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  // Only a name that is already taken leads to another try with fresh random bytes; any other
  // failure returns at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t suffix[6];
    TRY(RandomBytes(suffix));
    std::string dir = base + "\\" + std::string(prefix) + Hex(suffix);
    std::wstring w;
    if (!win::SystemPath(dir, w)) return ErrInvalidPath;
    // CreateDirectoryW fails on an existing name, so the directory returned was made by this call.
    if (CreateDirectoryW(w.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return win::LastError("mkdtemp", dir);
  }
  return NewSysError("mkdtemp", base, EEXIST);
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  // Sharing everything lets others write, rename or delete the file while it is being read.
  Handle h(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::LastError("open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return win::LastError("read", path);
    if (n == 0) break;
    // Checked before appending, so out never grows past max_bytes. With a limit of 20000, a first
    // block of 16384 fits and a second of 5000 gives EFBIG; a file of exactly 20000 bytes is
    // returned.
    if (out.size() + n > max_bytes) return NewSysError("read", path, EFBIG);
    out.append(buf, n);
  }
  return out;
}

namespace {

// CREATE_NEW refuses an existing file, so nothing is overwritten. The handle is closed on each way
// out, which the caller needs: share mode 0 would block its move or delete.
Err WriteTemp(const std::wstring& wtemp, const std::string& temp, ByteView data) {
  Handle h(CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::LastError("open", temp);
  TRY(WriteAll(h.get(), data, temp));
  if (!FlushFileBuffers(h.get())) return win::LastError("fsync", temp);
  // Closed by hand because the destructor could not report a failure.
  if (!CloseHandle(h.release())) return win::LastError("close", temp);
  return {};
}

// Records the step beside the cause, so that a caller can tell a failed write from a failed move.
Err Failed(WriteStep step, Err cause) { return Err(std::make_shared<AtomicWriteError>(step, std::move(cause))); }

}  // namespace

// The temporary file is flushed before the move, and MOVEFILE_WRITE_THROUGH
// returns only once the move is on disk: NTFS has no directory to flush
// apart, so kSyncDir never fails here.
Err WriteFileAtomic(const std::string& path, ByteView data, std::string_view temp_prefix, uint32_t) {
  if (path.empty() || temp_prefix.find('\0') != std::string_view::npos) return Failed(WriteStep::kWrite, ErrInvalidPath);
  std::wstring wpath;
  if (!win::SystemPath(path, wpath)) return Failed(WriteStep::kWrite, ErrInvalidPath);
  uint8_t suffix[8];
  if (Err e = RandomBytes(suffix)) return Failed(WriteStep::kWrite, e);
  // In the folder of the target, so that the move stays on one volume and is a rename.
  std::string temp = ParentOf(path) + "\\" + std::string(temp_prefix) + Hex(suffix);
  std::wstring wtemp;
  if (!win::SystemPath(temp, wtemp)) return Failed(WriteStep::kWrite, ErrInvalidPath);

  if (Err e = WriteTemp(wtemp, temp, data)) {
    DeleteFileW(wtemp.c_str());
    return Failed(WriteStep::kWrite, e);
  }
  if (!MoveFileExW(wtemp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before DeleteFileW, which can overwrite the last error.
    Err e = win::LastError("rename", temp);
    DeleteFileW(wtemp.c_str());
    return Failed(WriteStep::kPlace, e);
  }
  return {};
}

// The append file keeps a C runtime descriptor (as on Linux) made from a
// handle opened for appending only; FILE_SHARE_DELETE lets the log be
// rotated (renamed) while it is open, as POSIX allows.
Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path, uint32_t) {
  std::wstring w;
  if (!win::SystemPath(path, w)) return ErrInvalidPath;
  // Append access without general write access puts each write at the current end of the file.
  // Size needs FILE_READ_ATTRIBUTES.
  HANDLE h = CreateFileW(w.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::LastError("open", path);
  // On success the descriptor owns the handle and _close closes both; on failure the handle is
  // still ours to close.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(h);
    return NewSysError("open", path, EMFILE);
  }
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) _close(fd_);
}

Result<int64_t> AppendFile::Size() const {
  if (fd_ < 0) return ErrClosed;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &size)) return win::LastError("fstat", path_);
  return static_cast<int64_t>(size.QuadPart);
}

// Goes past the C runtime straight to the handle, so nothing waits in a buffer. It returns the
// full size or an error, never a smaller count.
Result<size_t> AppendFile::Write(ByteView data) {
  if (fd_ < 0) return ErrClosed;
  TRY(WriteAll(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), data, path_));
  return data.size();
}

Err AppendFile::Close() {
  if (fd_ < 0) return ErrClosed;
  int fd = fd_;
  // Cleared before closing, so that even after a failed _close neither a second Close nor the
  // destructor touches a number that may have been reused.
  fd_ = -1;
  if (_close(fd) != 0) return NewSysError("close", path_, errno);
  return {};
}

}  // namespace kavelo::platform
