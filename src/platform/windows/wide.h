// The program's paths and texts are UTF-8; Windows takes UTF-16 at every
// system call. These helpers convert at that border, and turn a path into
// the form that lifts the 260-character limit.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kavelo::platform::win {

// UTF-8 to UTF-16. Invalid UTF-8 gives false.
bool Widen(std::string_view utf8, std::wstring& out);
std::string Narrow(std::wstring_view wide);

// The path as Windows takes it at a system call: UTF-16, made absolute,
// forward slashes turned into backslashes and prefixed with \\?\ (or
// \\?\UNC\ for a share), so that long paths work; a device path (\\.\...)
// is left as it is. False for a path that holds a NUL character or invalid
// UTF-8.
bool SystemPath(const std::string& path, std::wstring& out);

// The errno value that stands for a Win32 error code, so that callers test
// failures the same way on both platforms (ENOENT for a missing file).
int ErrnoOf(DWORD code);

// A SysError for a failed call, from GetLastError() or the given code.
Err LastError(std::string op, std::string path);
Err CodeError(std::string op, std::string path, DWORD code);

// A value of an environment variable, read as UTF-16 (getenv would give
// the ANSI code page); empty when unset.
std::string Env(const wchar_t* name);

}  // namespace kavelo::platform::win
