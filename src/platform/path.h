// Paths by the rules of the system the program runs on.
#pragma once

#include <string_view>

namespace kavelo::platform {

// Whether path is absolute: on POSIX it begins with "/"; on Windows it
// names a drive and its root ("C:\", "C:/"), a share ("\\server\share\..."),
// or the system's long or device form ("\\?\...", "\\.\..."). A Windows path
// from the current drive's root ("\dir") or relative to a drive's current
// directory ("C:dir") is not. std::filesystem in the MinGW build (GCC 12)
// takes a share's path for a relative one, so it cannot decide this.
bool IsAbsolutePath(std::string_view path);

}  // namespace kavelo::platform
