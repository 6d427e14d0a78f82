// Where the program keeps its data, and the organisation's policy.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kavelo::platform {

// The program's name as it appears in the data directory and in outputs.
inline constexpr std::string_view kAppName = "Kavelo";

// The name of the platform this build runs on ("linux").
std::string_view PlatformName();

// The data directory for a platform name: for "windows" the local
// application-data directory (LOCALAPPDATA) joined with Kavelo; for any other
// name the user's configuration directory ($XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config) joined with Kavelo.
Result<std::string> DataDir(std::string_view platform);

#ifdef _WIN32
// The machine-wide policy key under HKEY_LOCAL_MACHINE.
inline constexpr const char* kPolicyPath = "Software\\Policies\\Morvani\\Kavelo";
#else
// The machine-wide policy file.
inline constexpr const char* kPolicyPath = "/etc/kavelo/policy.json";
#endif

// The server address that the organisation's policy fixes: the text member
// ServerUrl of the JSON object in the policy file. Any failure (no file, an
// unreadable or invalid file, the member missing or not a text) gives the
// empty text, meaning no policy.
std::string PolicyServerURL(const std::string& path = kPolicyPath);

// The full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();

}  // namespace kavelo::platform
