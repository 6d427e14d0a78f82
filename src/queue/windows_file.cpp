// The queue's own file calls on Windows (the POSIX form is posix_file.cpp):
// the job file's durable append, cut back on a failed write, and positional
// reads of a source file. Handles are kept as C runtime descriptors so that
// the interface stays the same on both systems.
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/sys_error.h"
#include "platform/windows/wide.h"
#include "queue/posix_file.h"

namespace kavelo::queue::posix {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// FILETIME counts 100 ns steps since 1601.
int64_t UnixNanos(FILETIME ft) {
  int64_t t = (int64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  return (t - 116444736000000000LL) * 100;
}

Result<HANDLE> OpenHandle(const std::string& path, DWORD access, DWORD flags) {
  std::wstring w;
  if (!platform::win::SystemPath(path, w)) return platform::ErrInvalidPath;
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return platform::win::LastError("open", path);
  return h;
}

Result<int> ToFD(HANDLE h, int flags, const std::string& path) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return platform::NewSysError("open", path, EMFILE);
  }
  return fd;
}

// Cuts the file at size (and leaves the position there).
bool CutAt(HANDLE h, int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

Err CloseFD(int fd, const std::string& path) {
  if (_close(fd) != 0) return platform::NewSysError("close", path, errno);
  return {};
}

}  // namespace

const char kPathSeparators[] = "/\\";

Result<FileStatus> Stat(const std::string& path) {
  std::wstring w;
  if (!platform::win::SystemPath(path, w)) return platform::ErrInvalidPath;
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return platform::win::LastError("stat", path);
  FileStatus s;
  s.size = (int64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow;
  s.mtime_ns = UnixNanos(d.ftLastWriteTime);
  s.regular = !(d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
  return s;
}

Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path, int64_t keep) {
  HANDLE h = TRY(OpenHandle(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    Err err = platform::win::LastError("fstat", path);
    CloseHandle(h);
    return err;
  }
  int64_t end = size.QuadPart;
  if (end > keep) {
    if (!CutAt(h, keep)) {
      Err err = platform::win::LastError("truncate", path);
      CloseHandle(h);
      return err;
    }
    end = keep;
  }
  int fd = TRY(ToFD(h, _O_WRONLY, path));
  return std::unique_ptr<AppendFile>(new AppendFile(fd, path, end));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) _close(fd_);
}

// The record is written at the file's known end and flushed with
// FlushFileBuffers, which returns once the data and the file's size are on
// disk (NTFS keeps the size in its metadata, flushed with the file).
Err AppendFile::AppendDurably(std::string_view data) {
  if (fd_ < 0) return platform::ErrClosed;
  HANDLE h = HandleOf(fd_);
  LARGE_INTEGER at;
  at.QuadPart = end_;
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return platform::win::LastError("seek", path_);
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!WriteFile(h, data.data() + done, want, &n, nullptr) || n == 0) {
      Err err = platform::win::LastError("write", path_);
      // Best effort: a failure to cut back shows up as a damaged line later.
      if (done > 0 && !CutAt(h, end_)) err = errors::Join(err, platform::win::LastError("truncate", path_));
      return err;
    }
    done += n;
  }
  end_ += static_cast<int64_t>(done);
  if (!FlushFileBuffers(h)) return platform::win::LastError("fsync", path_);
  return {};
}

Err AppendFile::Close() {
  if (fd_ < 0) return platform::ErrClosed;
  int fd = fd_;
  fd_ = -1;
  return CloseFD(fd, path_);
}

Result<std::unique_ptr<ReadFile>> ReadFile::Open(const std::string& path) {
  // Backup semantics let a directory be opened too, so that the caller
  // refuses it after looking at Status, as on Linux.
  HANDLE h = TRY(OpenHandle(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS));
  int fd = TRY(ToFD(h, _O_RDONLY, path));
  return std::unique_ptr<ReadFile>(new ReadFile(fd, path));
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) _close(fd_);
}

Result<FileStatus> ReadFile::Status() const {
  if (fd_ < 0) return platform::ErrClosed;
  HANDLE h = HandleOf(fd_);
  // A device or pipe is no regular file, and has no file information to
  // give (GetFileInformationByHandle fails on NUL), so its type comes first.
  if (GetFileType(h) != FILE_TYPE_DISK) return FileStatus{};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return platform::win::LastError("fstat", path_);
  FileStatus s;
  s.size = (int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  s.mtime_ns = UnixNanos(info.ftLastWriteTime);
  s.regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  return s;
}

// Each read names its offset (OVERLAPPED on a synchronous handle), so
// threads reading at once do not share a position.
Result<size_t> ReadFile::ReadAt(std::span<uint8_t> buf, int64_t offset) const {
  if (fd_ < 0) return platform::ErrClosed;
  HANDLE h = HandleOf(fd_);
  size_t done = 0;
  while (done < buf.size()) {
    OVERLAPPED ov{};
    uint64_t at = static_cast<uint64_t>(offset) + done;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size() - done, 1u << 30));
    if (!::ReadFile(h, buf.data() + done, want, &n, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return platform::win::LastError("read", path_);
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

Err ReadFile::Close() {
  if (fd_ < 0) return platform::ErrClosed;
  int fd = fd_;
  fd_ = -1;
  return CloseFD(fd, path_);
}

}  // namespace kavelo::queue::posix
