#include "queue/local_source.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>

#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/sys_error.h"
#include "queue/errors.h"
#include "queue/retry.h"
#include "queue/test_files.h"

namespace kavelo::queue {
namespace {

namespace fs = std::filesystem;
using testing::FsPath;
using testing::SetModified;

class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = platform::MakeTempDir("queue-source-").value_or(""); }
  void TearDown() override { platform::RemoveAll(dir_).Ignore(); }

  // rel is UTF-8, with "/" between its names.
  std::string Make(const std::string& rel, const std::string& content) {
    std::string path = dir_ + "/" + rel;
    testing::WriteTestFile(path, content);
    return path;
  }

  std::string dir_;
};

TEST_F(LocalSourceTest, InfoReadAndVerify) {
  std::string path = Make("Report.PDF", "hello world");
  SetModified(path, 1767225600);
  auto src = LocalSource(path);
  ASSERT_TRUE(src.has_value()) << src.error().Text();
  SourceInfo info = (*src)->Info();
  EXPECT_EQ(info.name, "Report.PDF");
  EXPECT_EQ(info.size, 11);
  EXPECT_EQ(info.type, "application/pdf");
  EXPECT_EQ(info.origin, "local");
  EXPECT_EQ(info.modified.time_since_epoch(), std::chrono::seconds(1767225600));

  auto ctx = Context::Background();
  std::array<uint8_t, 5> buf{};
  ASSERT_FALSE((*src)->ReadAt(ctx, buf, 6));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "world");
  EXPECT_EQ((*src)->ReadAt(ctx, buf, 7), ErrSourceChanged);  // beyond the size at opening
  EXPECT_EQ((*src)->ReadAt(ctx, buf, -1), ErrSourceChanged);
  EXPECT_FALSE((*src)->Verify(ctx));

  auto [cctx, cancel] = WithCancel(ctx);
  cancel();
  EXPECT_EQ((*src)->ReadAt(cctx, buf, 0), errors::Canceled);
  EXPECT_EQ((*src)->Verify(cctx), errors::Canceled);
  EXPECT_FALSE((*src)->Close());
}

TEST_F(LocalSourceTest, OpeningFailures) {
  // Relative by the rules of the system the program runs on: on Windows
  // also a path from the current drive's root and one relative to a
  // drive's current directory.
  std::vector<std::string> relative = {"relative/file.txt", "file.txt"};
#ifdef _WIN32
  relative.insert(relative.end(), {"\\rooted\\file.txt", "C:file.txt", "C:relative\\file.txt"});
#endif
  for (const auto& path : relative) {
    auto src = LocalSource(path);
    ASSERT_FALSE(src.has_value()) << path;
    EXPECT_EQ(src.error(), ErrNotAbsolute) << path;
    EXPECT_EQ(src.error().Text(), "queue: geen absoluut pad");
  }

  auto src = LocalSource(dir_);
  ASSERT_FALSE(src.has_value());
  EXPECT_EQ(src.error(), ErrNotRegular);

  src = LocalSource(dir_ + "/missing.txt");
  ASSERT_FALSE(src.has_value());
  EXPECT_TRUE(platform::IsNotExist(src.error()));

#ifdef _WIN32
  // A device opens, but is no file on a disk.
  src = LocalSource("\\\\.\\NUL");
  ASSERT_FALSE(src.has_value());
  EXPECT_EQ(src.error(), ErrNotRegular) << src.error().Text();
  // A share's path is absolute: a share that is not there is a missing file.
  src = LocalSource("\\\\kavelo-test.invalid\\afdeling\\rapport.pdf");
  ASSERT_FALSE(src.has_value());
  EXPECT_TRUE(platform::IsNotExist(src.error())) << src.error().Text();
#else
  // A FIFO is refused without blocking on it (Windows has no FIFO that
  // lives in a folder).
  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  src = LocalSource(fifo);
  ASSERT_FALSE(src.has_value());
  EXPECT_EQ(src.error(), ErrNotRegular);
#endif
}

TEST_F(LocalSourceTest, EmptyFile) {
  auto src = LocalSource(Make("empty.bin", ""));
  ASSERT_TRUE(src.has_value());
  EXPECT_EQ((*src)->Info().size, 0);
  EXPECT_FALSE((*src)->ReadAt(Context::Background(), std::span<uint8_t>(), 0));
}

TEST_F(LocalSourceTest, ChangesAreNoticed) {
  auto ctx = Context::Background();
  // Shortened after opening: the last chunk's read comes up short.
  std::string path = Make("short.bin", std::string(100, 'x'));
  auto src = LocalSource(path);
  ASSERT_TRUE(src.has_value());
  fs::resize_file(FsPath(path), 60);
  std::vector<uint8_t> buf(50);
  EXPECT_EQ((*src)->ReadAt(ctx, buf, 50), ErrSourceChanged);
  EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);

  // Same size, new modification time.
  path = Make("same.bin", "aaaa");
  SetModified(path, 1700000000);
  src = LocalSource(path);
  ASSERT_TRUE(src.has_value());
  Make("same.bin", "bbbb");
  SetModified(path, 1700000001);
  EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);

  // Gone from its folder, then replaced by a directory. Windows (as Wine
  // does it) keeps a removed file's name while a handle to it is open, and
  // the source holds one: there the file is moved away (as to the Recycle
  // Bin), which the open handle allows.
  path = Make("gone.bin", "a");
  src = LocalSource(path);
  ASSERT_TRUE(src.has_value());
#ifdef _WIN32
  fs::rename(FsPath(path), FsPath(path + ".moved"));
#else
  fs::remove(FsPath(path));
#endif
  Err err = (*src)->Verify(ctx);
  EXPECT_TRUE(platform::IsNotExist(err)) << err.Text();
  fs::create_directory(FsPath(path));
  EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);
}

// Paths are UTF-8 texts; on Windows a character outside the Basic
// Multilingual Plane becomes a surrogate pair at the system call, and a
// path beyond 260 characters needs the system's long form. Opening, reading
// and the path's status (Verify) must all find the same file.
TEST_F(LocalSourceTest, NamesOutsideTheBMPAndLongPaths) {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(48, 'd') + std::to_string(i) + "/";
  struct Case {
    std::string rel;
    std::string name;
    std::string type;
  };
  const Case cases[] = {
      {"Zo\xc3\xab/\xf0\x9f\x93\x84 verslag \xf0\x9f\x98\x80.pdf", "\xf0\x9f\x93\x84 verslag \xf0\x9f\x98\x80.pdf",
       "application/pdf"},
      {deep + "lang.txt", "lang.txt", "text/plain"},
  };
  auto ctx = Context::Background();
  for (const Case& c : cases) {
    std::string path = Make(c.rel, "inhoud");
    SCOPED_TRACE(path);
    ASSERT_GT(path.size(), c.rel.size());
    auto src = LocalSource(path);
    ASSERT_TRUE(src.has_value()) << src.error().Text();
    EXPECT_EQ((*src)->Info().name, c.name);
    EXPECT_EQ((*src)->Info().type, c.type);
    EXPECT_EQ((*src)->Info().size, 6);
    std::array<uint8_t, 6> buf{};
    ASSERT_FALSE((*src)->ReadAt(ctx, buf, 0));
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "inhoud");
    EXPECT_FALSE((*src)->Verify(ctx));
    Make(c.rel, "andere inhoud");
    EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);
    EXPECT_FALSE((*src)->Close());
  }
  EXPECT_GT(dir_.size() + deep.size(), 260u);
}

#ifdef _WIN32
// The system's long form names the same file, with either separator.
TEST_F(LocalSourceTest, LongFormOfAPath) {
  std::string path = Make("lang/vorm.txt", "abc");
  std::string with_backslashes = path;
  std::replace(with_backslashes.begin(), with_backslashes.end(), '/', '\\');
  for (const std::string& form : {"\\\\?\\" + with_backslashes, "//?/" + path}) {
    auto src = LocalSource(form);
    ASSERT_TRUE(src.has_value()) << form << ": " << src.error().Text();
    EXPECT_EQ((*src)->Info().name, "vorm.txt");
    EXPECT_FALSE((*src)->Verify(Context::Background())) << form;
  }
}
#endif

#ifdef _WIN32
// A file that another program holds open with share mode 0 cannot be
// opened: that is an unreadable source, not a missing one.
TEST_F(LocalSourceTest, FileHeldExclusivelyIsUnreadable) {
  std::string path = Make("held.docx", "abc");
  platform::FileLock held = platform::LockFile(path);
  ASSERT_TRUE(held.unlock) << held.err.Text();
  auto src = LocalSource(path);
  ASSERT_FALSE(src.has_value());
  EXPECT_FALSE(platform::IsNotExist(src.error())) << src.error().Text();
  auto user = core::AsError(SourceError(src.error()));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->code(), core::Code::kSourceUnreadable);
  held.unlock();
  EXPECT_TRUE(LocalSource(path).has_value());
}
#endif

TEST(MediaType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/a/report.pdf", "application/pdf"},
      {"/a/Photo.JPG", "image/jpeg"},
      {"/a/page.html", "text/html"},  // registered with a character set, given without
      {"/a.b/README", ""},
      {"C:\\docs.v2\\README", ""},
      {"/a/archive.tar.gz", "application/gzip"},
      {"/a/file.unknownext", ""},
      {"/a/trailingdot.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MediaTypeOf(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kavelo::queue
