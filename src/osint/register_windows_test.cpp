// The registry plan applied to the current user's hive (Wine's prefix made
// for the run) and read back with the system's calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "osint/osint.h"

namespace kavelo::osint {
namespace {

// The string value, or "<missing>".
std::wstring ReadValue(const wchar_t* key, const wchar_t* name) {
  wchar_t buf[1024];
  // In bytes, not characters. A value that does not fit makes the call fail and reads as missing.
  DWORD size = sizeof buf;
  // Accepts REG_SZ only, so a value written with another type also shows up as missing. A null
  // name reads the default value.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

bool KeyExists(const wchar_t* key) {
  HKEY h;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

TEST(ApplyRegistry, RegistersTwiceAndUnregistersTheEntryKeepingTheScheme) {
  const std::string exe = "C:\\Program Files\\Kavelo\\kavelo-desktop.exe";
  const std::wstring command = L"\"C:\\Program Files\\Kavelo\\kavelo-desktop.exe\" \"%1\"";
  const wchar_t* share = L"Software\\Classes\\*\\shell\\Kavelo.Share";
  // The second round finds all keys present and must succeed as well.
  for (int i = 0; i < 2; ++i) {
    Err e = Register(exe, true);
    ASSERT_FALSE(e) << e.Text();
  }
  EXPECT_EQ(ReadValue(L"Software\\Classes\\vidiror", nullptr), L"URL:Kavelo");
  // An empty string, not "<missing>": the value has to exist although it holds nothing.
  EXPECT_EQ(ReadValue(L"Software\\Classes\\vidiror", L"URL Protocol"), L"");
  EXPECT_EQ(ReadValue(L"Software\\Classes\\vidiror\\shell\\open\\command", nullptr), command);
  EXPECT_EQ(ReadValue(share, nullptr), L"Veilig delen met Kavelo");
  EXPECT_EQ(ReadValue(share, L"MultiSelectModel"), L"Player");
  EXPECT_EQ(ReadValue(L"Software\\Classes\\*\\shell\\Kavelo.Share\\command", nullptr), command);

  // The second round deletes a key that is already gone, which must not be an error.
  for (int i = 0; i < 2; ++i) {
    Err e = Register(exe, false);
    ASSERT_FALSE(e) << e.Text();
  }
  // The key had a command subkey, so its absence shows that the deletion went below it first.
  EXPECT_FALSE(KeyExists(share));
  EXPECT_EQ(ReadValue(L"Software\\Classes\\vidiror\\shell\\open\\command", nullptr), command);

  // A bad path changes nothing.
  EXPECT_TRUE(errors::Is(Register("kavelo.exe", true), ErrBadExe));
  // The refused call asked for the entry, yet it has not come back.
  EXPECT_FALSE(KeyExists(share));
}

}  // namespace
}  // namespace kavelo::osint
