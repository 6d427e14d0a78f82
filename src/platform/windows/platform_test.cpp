// The Windows platform layer, run under Wine: UTF-16 paths (names outside
// the BMP, paths beyond 260 characters), the share-mode lock, atomic writes,
// appends, the registry policy and the WebView2 check.
#include <windows.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/args.h"
#include "platform/datadir.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/net.h"
#include "platform/sys_error.h"
#include "platform/webview.h"
#include "platform/windows/wide.h"

namespace kavelo::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    auto d = MakeTempDir("kavelo-platform-test-");
    EXPECT_TRUE(d.has_value());
    path_ = d.value_or("C:\\nonexistent");
  }
  ~TempDir() { RemoveAll(path_).Ignore(); }  // best effort in a test
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

std::string ReadText(const std::string& path) { return ReadFile(path, 1 << 24).value_or("<unreadable>"); }

// A name with a character outside the BMP (a surrogate pair in UTF-16) and
// accented letters.
const std::string kOddName = "r\xC3\xA9sum\xC3\xA9-\xF0\x9F\x93\x84.txt";

TEST(WindowsPaths, NamesOutsideTheBMPAndLongPaths) {
  TempDir dir;
  // Nested directories well past MAX_PATH in total.
  std::string deep = dir.path();
  for (int i = 0; i < 8; ++i) deep += "\\" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_FALSE(MakeDirs(deep));
  for (const std::string& path : {dir / kOddName, deep + "\\" + kOddName}) {
    SCOPED_TRACE(path.size());
    ASSERT_FALSE(WriteFileAtomic(path, AsBytes("inhoud")));
    EXPECT_EQ(ReadText(path), "inhoud");
    // The name reaches the system as the same UTF-16 text.
    std::wstring w;
    ASSERT_TRUE(win::SystemPath(path, w));
    EXPECT_NE(GetFileAttributesW(w.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(w.find(L"\xD83D\xDCC4") != std::wstring::npos);
  }
  EXPECT_FALSE(RemoveAll(dir / std::string(40, 'a')));
  auto gone = ReadFile(deep + "\\" + kOddName, 100);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotExist(gone.error()));
}

TEST(WindowsPaths, InvalidPathsAreRefused) {
  for (const std::string& bad : {std::string("a\0b", 3), std::string("\xFF\xFE"), std::string()}) {
    EXPECT_TRUE(errors::Is(MakeDirs(bad), ErrInvalidPath));
    auto r = ReadFile(bad, 10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), ErrInvalidPath));
    EXPECT_TRUE(errors::Is(LockFile(bad).err, ErrInvalidPath));
  }
}

TEST(FileLock, ShareModeZeroRefusesASecondOpenUntilReleased) {
  TempDir dir;
  std::string path = dir / ".lock";
  FileLock first = LockFile(path);
  ASSERT_FALSE(first.err);
  ASSERT_FALSE(first.busy);
  FileLock second = LockFile(path);
  EXPECT_TRUE(second.busy);
  EXPECT_FALSE(second.err);
  EXPECT_FALSE(second.unlock);
  // Nobody else can even read it while it is held.
  auto read = ReadFile(path, 10);
  ASSERT_FALSE(read);
  first.unlock();
  first.unlock();  // a second call does nothing
  FileLock third = LockFile(path);
  EXPECT_FALSE(third.busy);
  ASSERT_TRUE(third.unlock);
  third.unlock();
  // A lock file in a missing directory is a failure, not busy.
  FileLock missing = LockFile(dir / "nope\\.lock");
  EXPECT_FALSE(missing.busy);
  EXPECT_TRUE(missing.err);
}

TEST(WriteFileAtomic, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir / "config.json";
  ASSERT_FALSE(WriteFileAtomic(path, AsBytes("oud")));
  ASSERT_FALSE(WriteFileAtomic(path, AsBytes("nieuw")));
  EXPECT_EQ(ReadText(path), "nieuw");
  // A target that is a directory cannot be replaced: the step is kPlace.
  ASSERT_FALSE(MakeDirs(dir / "sub"));
  Err err = WriteFileAtomic(dir / "sub", AsBytes("x"));
  auto* awe = errors::As<AtomicWriteError>(err);
  ASSERT_NE(awe, nullptr);
  EXPECT_EQ(awe->step(), WriteStep::kPlace);
  err = WriteFileAtomic(dir / "missing\\file", AsBytes("x"));
  awe = errors::As<AtomicWriteError>(err);
  ASSERT_NE(awe, nullptr);
  EXPECT_EQ(awe->step(), WriteStep::kWrite);
  WIN32_FIND_DATAW fd;
  std::wstring pattern;
  ASSERT_TRUE(win::SystemPath(dir / ".tmp-*", pattern));
  HANDLE find = FindFirstFileW(pattern.c_str(), &fd);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file was left";
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST(AppendFile, ContinuesAFileCanBeRenamedOpenAndRefusesUseAfterClose) {
  TempDir dir;
  std::string path = dir / kOddName;
  ASSERT_FALSE(WriteFileAtomic(path, AsBytes("een\n")));
  auto f = AppendFile::Open(path);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ((*f)->Size().value_or(-1), 4);
  EXPECT_EQ((*f)->Write(AsBytes("twee\n")).value_or(0), 5u);
  EXPECT_EQ((*f)->Size().value_or(-1), 9);
  // The log is rotated while open.
  ASSERT_FALSE(Rename(path, dir / "old.log"));
  EXPECT_FALSE((*f)->Close());
  EXPECT_TRUE(errors::Is((*f)->Close(), ErrClosed));
  EXPECT_FALSE((*f)->Write(AsBytes("x")));
  EXPECT_EQ(ReadText(dir / "old.log"), "een\ntwee\n");
}

TEST(Remove, MissingIsFineAndRenameReplaces) {
  TempDir dir;
  EXPECT_FALSE(Remove(dir / "absent"));
  EXPECT_FALSE(RemoveAll(dir / "absent"));
  ASSERT_FALSE(WriteFileAtomic(dir / "a", AsBytes("a")));
  ASSERT_FALSE(WriteFileAtomic(dir / "b", AsBytes("b")));
  ASSERT_FALSE(Rename(dir / "a", dir / "b"));
  EXPECT_EQ(ReadText(dir / "b"), "a");
  EXPECT_FALSE(Remove(dir / "b"));
  EXPECT_TRUE(IsNotExist(ReadFile(dir / "b", 10).error()));
  EXPECT_EQ(ModeOf(dir.path()).value_or(0), 0700u);
}

// The policy key is written by the test under HKLM (Wine's prefix lets a
// user do so) under a name of its own, and read back.
TEST(Policy, RegistryValueOrNoPolicy) {
  const std::wstring key = L"Software\\Policies\\Morvani\\KaveloTest";
  const std::string key8 = "Software\\Policies\\Morvani\\KaveloTest";
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  EXPECT_EQ(PolicyServerURL(key8), "");
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  DWORD number = 7;
  RegSetValueExW(h, L"ServerUrl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  EXPECT_EQ(PolicyServerURL(key8), "") << "a value of another type is no policy";
  const wchar_t url[] = L"https://kavelo.example.nl/\xE9";
  RegSetValueExW(h, L"ServerUrl", 0, REG_SZ, reinterpret_cast<const BYTE*>(url), sizeof url);
  RegCloseKey(h);
  EXPECT_EQ(PolicyServerURL(key8), "https://kavelo.example.nl/\xC3\xA9");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

TEST(DataDir, LocalAppDataJoinedWithKavelo) {
  wchar_t old[32768];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768);
  _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\J\xF6rg\\AppData\\Local");
  EXPECT_EQ(DataDir(PlatformName()).value_or(""), "C:\\Users\\J\xC3\xB6rg\\AppData\\Local\\Kavelo");
  _wputenv_s(L"LOCALAPPDATA", L"");
  EXPECT_FALSE(DataDir(PlatformName()));
  if (n > 0) _wputenv_s(L"LOCALAPPDATA", old);
  EXPECT_EQ(PlatformName(), "windows");
}

TEST(CheckWebView, WineHasNoRuntime) {
  EXPECT_TRUE(errors::Is(CheckWebView(), ErrWebViewMissing));
  EXPECT_EQ(ErrWebViewMissing.Text(), "de WebView2-runtime van Microsoft ontbreekt");
  // A runtime recorded for the user alone counts.
  const std::wstring key = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{kavelo-test-client}";
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const wchar_t zero[] = L"0.0.0.0";
  RegSetValueExW(h, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(zero), sizeof zero);
  EXPECT_TRUE(CheckWebView("{kavelo-test-client}"));
  const wchar_t version[] = L"120.0.2210.91";
  RegSetValueExW(h, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
  RegCloseKey(h);
  EXPECT_FALSE(CheckWebView("{kavelo-test-client}"));
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(IsLoopbackLiteral, OnlyLoopbackLiterals) {
  EXPECT_TRUE(IsLoopbackLiteral("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackLiteral("127.255.0.9"));
  EXPECT_TRUE(IsLoopbackLiteral("::1"));
  EXPECT_TRUE(IsLoopbackLiteral("0:0:0:0:0:0:0:1"));
  EXPECT_FALSE(IsLoopbackLiteral("localhost"));
  EXPECT_FALSE(IsLoopbackLiteral("10.0.0.1"));
  EXPECT_FALSE(IsLoopbackLiteral("127.1"));
}

TEST(ExecutablePath, NamesThisTest) {
  std::string p = ExecutablePath();
  EXPECT_TRUE(p.ends_with("platform_test.exe")) << p;
}

// Arguments come from the UTF-16 command line, so that names outside the
// ANSI code page (the euro sign is in 1252, the emoji in none) arrive whole,
// split by the rules of the C runtime.
TEST(Utf8Args, SplitsTheWideCommandLineIntoUtf8) {
  struct Case {
    const wchar_t* line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {L"demo.exe C:\\data\\\u00e9\u00e9n.bin", {"demo.exe", "C:\\data\\\xC3\xA9\xC3\xA9n.bin"}},
      {L"\"C:\\Program Files\\demo.exe\" \"C:\\data\\\u00e9\u00e9n \u20ac\U0001F600.bin\" --verbose",
       {"C:\\Program Files\\demo.exe", "C:\\data\\\xC3\xA9\xC3\xA9n \xE2\x82\xAC\xF0\x9F\x98\x80.bin", "--verbose"}},
      // Backslashes are literal except before a quote; "" is an empty argument.
      {L"demo.exe a\\\\\\\"b \"\" c\\d", {"demo.exe", "a\\\"b", "", "c\\d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.want);
  }
  EXPECT_TRUE(SplitCommandLine(L"").empty());
  // This process's own command line.
  char prog[] = "ansi";
  char* argv[] = {prog, nullptr};
  std::vector<std::string> own = Utf8Args(1, argv);
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(own[0].ends_with("platform_test.exe")) << own[0];
}

}  // namespace
}  // namespace kavelo::platform
