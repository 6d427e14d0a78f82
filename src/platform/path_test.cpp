// Paths judged, cleaned and handed to std::filesystem, on the system the
// test runs on: the same cases hold wherever both systems agree, and each
// system has its own where they differ (shares and drives on Windows).
#include "platform/path.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"

namespace kavelo::platform {
namespace {

// "Zoë" and a character outside the BMP (a surrogate pair in UTF-16).
const std::string kZoe = "Zo\xc3\xab";
const std::string kParcel = "\xf0\x9f\x93\xa6";

TEST(NormalPath, CleansByLettersAlone) {
  struct Case {
    std::string in, want;
  } cases[] = {
#ifdef _WIN32
      {"C:\\a\\\\b\\.\\c\\..\\d\\", "C:\\a\\b\\d"},
      {"C:/a//b/", "C:\\a\\b"},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\..\\..\\a", "C:\\a"},
      {"c:\\Users\\" + kZoe + "\\" + kParcel + ".txt", "c:\\Users\\" + kZoe + "\\" + kParcel + ".txt"},
      {"\\\\server\\share\\map\\..\\x.txt", "\\\\server\\share\\x.txt"},
      {"//server/share//" + kZoe + "/./x", "\\\\server\\share\\" + kZoe + "\\x"},
      {"\\\\server\\share\\", "\\\\server\\share"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"\\\\server\\share", "\\\\server\\share"},
      // Taken literally by the system: "." and ".." are names there.
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"\\a\\..\\b\\", "\\b"},
      {"a/./b/../c", "a\\c"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:a\\..\\b", "C:b"},
#else
      {"/a//b/./c/../d/", "/a/b/d"},
      {"/", "/"},
      {"/../a", "/a"},
      {"/home/" + kZoe + "/" + kParcel + ".txt", "/home/" + kZoe + "/" + kParcel + ".txt"},
      {"a/./b/../c", "a/c"},
      {"a/../../b", "../b"},
#endif
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalPath(c.in), c.want) << c.in;
}

// A file in a folder named beyond ASCII is found through std::filesystem,
// and the names it gives back are the program's UTF-8.
TEST(FsPath, NamesBeyondASCIIBothWays) {
  auto tmp = MakeTempDir("kavelo-path-test-");
  ASSERT_TRUE(tmp.has_value());
  const std::string dir = *tmp + "/" + kZoe + " " + kParcel;
  const std::string file = dir + "/" + kZoe + ".txt";
  ASSERT_FALSE(MakeDirs(dir));
  ASSERT_FALSE(WriteFileAtomic(file, AsBytes(std::string("abc"))));

  std::filesystem::path p;
  ASSERT_TRUE(FsPath(file, p));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::symlink_status(p, ec).type(), std::filesystem::file_type::regular) << ec.message();
  EXPECT_EQ(std::filesystem::file_size(p, ec), 3u);
  EXPECT_EQ(Utf8Path(p.filename()), kZoe + ".txt");
  EXPECT_EQ(Utf8Path(p), file);

  ASSERT_TRUE(FsPath(dir, p));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(p, ec)) names.push_back(Utf8Path(e.path().filename()));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(names, std::vector<std::string>{kZoe + ".txt"});
  EXPECT_FALSE(RemoveAll(*tmp));
}

TEST(FsPath, InvalidUtf8) {
  std::filesystem::path p;
#ifdef _WIN32
  // No UTF-16 form exists: refused rather than read as some other name.
  EXPECT_FALSE(FsPath("C:\\a\xff", p));
  EXPECT_TRUE(p.empty());
#else
  // The bytes are the name.
  ASSERT_TRUE(FsPath("/a\xff", p));
  EXPECT_EQ(p.native(), "/a\xff");
#endif
}

}  // namespace
}  // namespace kavelo::platform
