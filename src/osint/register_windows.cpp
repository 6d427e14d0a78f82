// The registry plan applied to the current user's hive. Keys are written
// and deleted through UTF-16 names; a value is always a plain string.
#include <windows.h>

#include <fmt/format.h>

#include <vector>

#include "osint/osint.h"

namespace kavelo::osint {

namespace {

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted; empty text measures as 0 and gives an empty string.
std::wstring Wide(std::string_view s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The registry functions return their code directly, so it is passed in and not fetched with
// GetLastError.
Err Win32Error(LSTATUS code) { return errors::New(fmt::format("Windows-fout {}", code)); }

// Deletes path below root with its subkeys, depth first; a missing key is
// no error.
LSTATUS deleteTree(HKEY root, const std::wstring& path) {
  HKEY key;
  LSTATUS st = RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key);
  if (st == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (st != ERROR_SUCCESS) return st;
  // The names are collected before anything is deleted, because deleting during the enumeration
  // would shift the indexes and skip keys.
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];  // registry key names are at most 255 characters
    // Set again in each round: the call takes the buffer size in it and returns the name's length
    // without the terminator.
    DWORD len = 256;
    st = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) {
      RegCloseKey(key);
      return st;
    }
    subkeys.emplace_back(name, len);
  }
  RegCloseKey(key);
  for (const auto& sub : subkeys)
    if (LSTATUS e = deleteTree(root, path + L"\\" + sub); e != ERROR_SUCCESS) return e;
  // RegDeleteKeyW refuses a key that still has subkeys, so this comes after the recursion. A key
  // that vanished meanwhile counts as deleted.
  st = RegDeleteKeyW(root, path.c_str());
  return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;
}

}  // namespace

Err Apply(const RegPlan& plan) {
  for (const std::string& path : plan.deletes)
    if (LSTATUS st = deleteTree(HKEY_CURRENT_USER, Wide(path)); st != ERROR_SUCCESS)
      return errors::Wrap("osint: sleutel verwijderen: %w", Win32Error(st));
  for (const RegValue& v : plan.values) {
    HKEY key;
    // Opens the key when it exists and otherwise creates it with its missing parents, so
    // registering again simply overwrites the values.
    LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(v.key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
    if (st != ERROR_SUCCESS) return errors::Wrap("osint: sleutel maken: %w", Win32Error(st));
    std::wstring value = Wide(v.value);
    // The size is in bytes and includes the terminator: an empty value is written as 2 bytes, not
    // 0. A null name selects the key's default value.
    st = RegSetValueExW(key, v.name.empty() ? nullptr : Wide(v.name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) return errors::Wrap("osint: waarde schrijven: %w", Win32Error(st));
  }
  return {};
}

Err Register(const std::string& exe, bool explorer_entry) {
  // A refused path returns here, before the registry is touched.
  RegPlan plan = TRY(BuildPlan(exe, explorer_entry));
  return Apply(plan);
}

}  // namespace kavelo::osint
