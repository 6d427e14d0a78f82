// Paths by the rules of the system the program runs on. The program holds
// every path as UTF-8; these are the one place where a path is judged,
// cleaned or handed to std::filesystem.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kavelo::platform {

// Whether path is absolute: on POSIX it begins with "/"; on Windows it
// names a drive and its root ("C:\", "C:/"), a share ("\\server\share\..."),
// or the system's long or device form ("\\?\...", "\\.\..."). A Windows path
// from the current drive's root ("\dir") or relative to a drive's current
// directory ("C:dir") is not. std::filesystem in the MinGW build (GCC 12)
// takes a share's path for a relative one, so it cannot decide this.
bool IsAbsolutePath(std::string_view path);

// The path cleaned by its letters alone, touching no disk: no duplicate
// separators, no "." elements, a ".." element removed with the one before
// it (at the root it is dropped), and no trailing separator but the root's
// own. On Windows "/" becomes "\", a share keeps its two leading separators
// ("\\server\share" is the share's root), and a long or device path
// ("\\?\...", "\\.\...") is taken literally by the system and so is left as
// it is. Letters beyond ASCII pass through unchanged.
std::string NormalPath(std::string_view path);

// A UTF-8 path as std::filesystem takes it. On Windows a plain std::string
// is read in the ANSI code page, so "Zoë" would name another file; false
// there for invalid UTF-8 (and then out is left empty). On POSIX the bytes
// are the path.
bool FsPath(std::string_view utf8, std::filesystem::path& out);
// A std::filesystem path back as UTF-8 (on Windows .string() would give
// the ANSI code page).
std::string Utf8Path(const std::filesystem::path& path);

}  // namespace kavelo::platform
