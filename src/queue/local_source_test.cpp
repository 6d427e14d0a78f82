#include "queue/local_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "platform/sys_error.h"
#include "queue/errors.h"

namespace kavelo::queue {
namespace {

namespace fs = std::filesystem;

class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = platform::MakeTempDir("queue-source-").value_or(""); }
  void TearDown() override { platform::RemoveAll(dir_).Ignore(); }

  std::string Make(const std::string& rel, const std::string& content) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static void SetMtime(const std::string& path, int64_t sec) {
    struct timeval tv[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0);
  }

  std::string dir_;
};

TEST_F(LocalSourceTest, InfoReadAndVerify) {
  std::string path = Make("Report.PDF", "hello world");
  SetMtime(path, 1767225600);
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
  auto src = LocalSource("relative/file.txt");
  ASSERT_FALSE(src.has_value());
  EXPECT_EQ(src.error(), ErrNotAbsolute);
  EXPECT_EQ(src.error().Text(), "queue: geen absoluut pad");

  src = LocalSource(dir_);
  ASSERT_FALSE(src.has_value());
  EXPECT_EQ(src.error(), ErrNotRegular);

  src = LocalSource(dir_ + "/missing.txt");
  ASSERT_FALSE(src.has_value());
  EXPECT_TRUE(platform::IsNotExist(src.error()));

  // A FIFO is refused without blocking on it.
  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  src = LocalSource(fifo);
  ASSERT_FALSE(src.has_value());
  EXPECT_EQ(src.error(), ErrNotRegular);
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
  fs::resize_file(path, 60);
  std::vector<uint8_t> buf(50);
  EXPECT_EQ((*src)->ReadAt(ctx, buf, 50), ErrSourceChanged);
  EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);

  // Same size, new modification time.
  path = Make("same.bin", "aaaa");
  SetMtime(path, 1700000000);
  src = LocalSource(path);
  ASSERT_TRUE(src.has_value());
  Make("same.bin", "bbbb");
  SetMtime(path, 1700000001);
  EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);

  // Replaced by a directory.
  path = Make("gone.bin", "a");
  src = LocalSource(path);
  ASSERT_TRUE(src.has_value());
  fs::remove(path);
  Err err = (*src)->Verify(ctx);
  EXPECT_TRUE(platform::IsNotExist(err)) << err.Text();
  fs::create_directory(path);
  EXPECT_EQ((*src)->Verify(ctx), ErrSourceChanged);
}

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
