// The data directory, the policy and the executable's path on Windows.
#include "platform/datadir.h"

#include <vector>

#include "platform/windows/wide.h"

namespace kavelo::platform {

std::string_view PlatformName() { return "windows"; }

// On Windows the data directory is always LOCALAPPDATA\Kavelo, whatever the
// platform name: the XDG rules have no meaning here.
Result<std::string> DataDir(std::string_view) {
  std::string local = win::Env(L"LOCALAPPDATA");
  if (local.empty()) return errors::New("LOCALAPPDATA is niet ingesteld");
  while (local.size() > 3 && (local.back() == '\\' || local.back() == '/')) local.pop_back();
  return local + "\\" + std::string(kAppName);
}

// The policy is the text value ServerUrl of the key under
// HKEY_LOCAL_MACHINE, as an administrator (or group policy) writes it. Any
// failure (no key, no value, another type, an oversized value) means no
// policy.
std::string PolicyServerURL(const std::string& key) {
  std::wstring wkey;
  if (!win::Widen(key, wkey) || wkey.empty()) return {};
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS st = RegGetValueW(HKEY_LOCAL_MACHINE, wkey.c_str(), L"ServerUrl", RRF_RT_REG_SZ, &type, nullptr, &size);
  if (st != ERROR_SUCCESS || size == 0 || size > 64 * 1024) return {};
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  st = RegGetValueW(HKEY_LOCAL_MACHINE, wkey.c_str(), L"ServerUrl", RRF_RT_REG_SZ, &type, buf.data(), &size);
  if (st != ERROR_SUCCESS) return {};
  return win::Narrow(buf.data());
}

std::string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int i = 0; i < 6; ++i) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      std::wstring path(buf.data(), n);
      if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
      return win::Narrow(path);
    }
    buf.resize(buf.size() * 2);
  }
  return {};
}

}  // namespace kavelo::platform
