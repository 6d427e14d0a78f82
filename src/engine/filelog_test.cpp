/*
 * Exercises the rotating log on real files, both through the logger that formats records as JSON
 * and through the writer underneath it. Each test works in its own temporary directory and often
 * prepares log files of a chosen size beforehand, so that a single write lands just below, on or
 * past the limit. The results are read back from disk by file name, which shows where a rotation
 * has moved the old content. Closing comes before reading in the logger tests, and records sent
 * after it must vanish quietly.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/filelog.h"
#include "platform/fs.h"
#include "platform/sys_error.h"

namespace kavelo::engine {
namespace {

namespace fs = std::filesystem;

// Owns a temporary directory for one test and removes it at the end. If none can be made, the path
// points to a place that should not exist, so the test fails in its own checks.
struct Dir {
  Dir() : path(platform::MakeTempDir("kavelo-log-test-").value_or("/nonexistent")) {}
  ~Dir() { platform::RemoveAll(path).Ignore(); }  // best effort in a test
  std::string Logs() const { return path + "/logs"; }
  std::string File(const std::string& name) const { return Logs() + "/" + name; }
  std::string path;
};

// The cap of 16 MiB lies well above the largest file written here. A file that cannot be read
// yields "<missing>", which then shows up in the failed comparison.
std::string Read(const std::string& path) { return platform::ReadFile(path, 1 << 24).value_or("<missing>"); }
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A newline at the end does not add an empty last line: "a\nb\n" gives two lines, so the size
// equals the number of records.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(FileLogger, WritesInfoAndAboveAsJSONLines) {
  Dir dir;
  auto fl = NewFileLogger(dir.path);
  ASSERT_TRUE(fl.has_value()) << fl.error().Text();
  fl->logger.Debug("niet bewaard");
  fl->logger.Info("stil inloggen niet gelukt", {{"code", "offline"}});
  fl->logger.Warn("configuratie niet te bewaren", {{"err", errors::New("schijf vol")}, {"n", 3}});
  fl->close();
  // After close the writer answers ErrClosed, and the log handler ignores that error. Together
  // with the Debug record below the INFO level, this leaves two of the four records in the file.
  fl->logger.Error("na het sluiten");  // dropped, no crash

  EXPECT_EQ(platform::ModeOf(dir.Logs()).value_or(0), 0700u);
  EXPECT_EQ(platform::ModeOf(dir.File("kavelo.log")).value_or(0), 0600u);
  auto lines = Lines(Read(dir.File("kavelo.log")));
  ASSERT_EQ(lines.size(), 2u);
  auto first = json::Parse(lines[0]);
  ASSERT_TRUE(first.has_value());
  std::vector<std::string> keys;
  for (auto it = first->begin(); it != first->end(); ++it) keys.push_back(it.key());
  // Compares the order of the keys as well as their names: the fixed fields come first, then the
  // record's own.
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "code"}));
  EXPECT_EQ((*first)["level"], "INFO");
  auto second = json::Parse(lines[1]);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["level"], "WARN");
  EXPECT_EQ((*second)["err"], "schijf vol");
  EXPECT_EQ((*second)["n"], 3);
}

TEST(FileLogger, ContinuesAnExistingFile) {
  Dir dir;
  ASSERT_FALSE(platform::MakeDirs(dir.Logs()));
  WriteText(dir.File("kavelo.log"), "{\"old\":1}\n");
  auto fl = NewFileLogger(dir.path);
  ASSERT_TRUE(fl.has_value());
  fl->logger.Info("nieuw");
  fl->close();
  auto lines = Lines(Read(dir.File("kavelo.log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"old\":1}");
}

TEST(FileLogger, FolderThatCannotBeMade) {
  Dir dir;
  // A regular file stands where the data directory should be, so no logs directory can be made
  // under it.
  WriteText(dir.path + "/file", "x");
  auto fl = NewFileLogger(dir.path + "/file");
  ASSERT_FALSE(fl.has_value());
  EXPECT_TRUE(fl.error().Text().starts_with("map voor het logboek maken: ")) << fl.error().Text();

  ASSERT_FALSE(platform::MakeDirs(dir.File("kavelo.log/x")));  // the current file is a directory
  fl = NewFileLogger(dir.path);
  ASSERT_FALSE(fl.has_value());
  EXPECT_TRUE(fl.error().Text().starts_with("logboek openen: ")) << fl.error().Text();
}

TEST(RotatingWriter, AFullFileRotatesBeforeTheFirstRecord) {
  Dir dir;
  ASSERT_FALSE(platform::MakeDirs(dir.Logs()));
  std::string full(kLogFileLimit, 'x');
  WriteText(dir.File("kavelo.log"), full);
  auto w = RotatingWriter::Open(dir.Logs());
  ASSERT_TRUE(w.has_value());
  // Opening takes over the size of the existing file, so the first write already sees 1048576 + 7
  // bytes, which is over the limit, and rotates.
  ASSERT_EQ((*w)->Write(AsBytes("record\n")).value_or(0), 7u);
  EXPECT_EQ(Read(dir.File("kavelo.log.1")), full);
  EXPECT_EQ(Read(dir.File("kavelo.log")), "record\n");
  EXPECT_FALSE((*w)->Close());
}

TEST(RotatingWriter, WithFiveFilesTheOldestIsDroppedAndTheNamesShift) {
  Dir dir;
  ASSERT_FALSE(platform::MakeDirs(dir.Logs()));
  // Leaves room for exactly three bytes: the record "ab\n" brings the file to 1048576, which is
  // allowed, and the five bytes of "next\n" then force the rotation.
  WriteText(dir.File("kavelo.log"), std::string(kLogFileLimit - 3, 'c'));
  for (int n = 1; n <= 4; ++n) WriteText(dir.File("kavelo.log." + std::to_string(n)), "file " + std::to_string(n));
  auto w = RotatingWriter::Open(dir.Logs());
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->Write(AsBytes("ab\n")).has_value());  // exactly up to the limit: no rotation
  EXPECT_EQ(Read(dir.File("kavelo.log.1")), "file 1");
  ASSERT_TRUE((*w)->Write(AsBytes("next\n")).has_value());
  EXPECT_EQ(Read(dir.File("kavelo.log")), "next\n");
  EXPECT_EQ(Read(dir.File("kavelo.log.1")), std::string(kLogFileLimit - 3, 'c') + "ab\n");
  EXPECT_EQ(Read(dir.File("kavelo.log.2")), "file 1");
  EXPECT_EQ(Read(dir.File("kavelo.log.3")), "file 2");
  // Renaming runs from the oldest name to the newest, so no file overwrites one that still has to
  // move. The former "file 4" is the one that disappears.
  EXPECT_EQ(Read(dir.File("kavelo.log.4")), "file 3");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.Logs())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, kLogFiles);
  EXPECT_FALSE((*w)->Close());
}

TEST(RotatingWriter, ARecordLargerThanTheLimitGoesWholeIntoAnEmptyFile) {
  Dir dir;
  ASSERT_FALSE(platform::MakeDirs(dir.Logs()));
  auto w = RotatingWriter::Open(dir.Logs());
  ASSERT_TRUE(w.has_value());
  std::string big(kLogFileLimit + 10, 'b');
  // An empty file is not rotated, however large the record, since that would only shift an empty
  // file and still not make the record fit.
  ASSERT_TRUE((*w)->Write(AsBytes(big)).has_value());
  EXPECT_EQ(Read(dir.File("kavelo.log")), big);
  EXPECT_FALSE(fs::exists(dir.File("kavelo.log.1")));
  // The file is now past the limit, so even a small record rotates first.
  ASSERT_TRUE((*w)->Write(AsBytes("small\n")).has_value());
  EXPECT_EQ(Read(dir.File("kavelo.log.1")), big);
  EXPECT_EQ(Read(dir.File("kavelo.log")), "small\n");
}

TEST(RotatingWriter, WritesAfterCloseFailAndCreateNoFile) {
  Dir dir;
  ASSERT_FALSE(platform::MakeDirs(dir.Logs()));
  auto w = RotatingWriter::Open(dir.Logs());
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE((*w)->Close());
  // With the file gone, a late write that opened it again would be visible as a new file. The
  // writer must therefore check for closed before it tries to reopen.
  ASSERT_FALSE(platform::Remove(dir.File("kavelo.log")));
  auto r = (*w)->Write(AsBytes("late\n"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), platform::ErrClosed));
  EXPECT_FALSE(fs::exists(dir.File("kavelo.log")));
  EXPECT_FALSE((*w)->Close());  // closing again is harmless
}

TEST(RotatingWriter, RecordsFromManyThreadsNeverInterleave) {
  Dir dir;
  auto fl = NewFileLogger(dir.path);
  ASSERT_TRUE(fl.has_value());
  std::vector<std::thread> threads;
  std::string pad(200, 'p');
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 600; ++i) fl->logger.Info("regel", {{"t", t}, {"i", i}, {"pad", pad}});
    });
  // Joining comes before closing, because records logged after the close are dropped and the total
  // below would fall short.
  for (auto& t : threads) t.join();
  fl->close();
  // About 1.5 MiB of records: at least one rotation happened between records.
  EXPECT_TRUE(fs::exists(dir.File("kavelo.log.1")));
  size_t lines = 0;
  // Reads more files than about 1.5 MiB should fill. The total stays far under the five files the
  // log keeps, so no record may be lost to rotation and all 4800 must be found.
  for (const char* name : {"kavelo.log.2", "kavelo.log.1", "kavelo.log"}) {
    if (!fs::exists(dir.File(name))) continue;
    std::string text = Read(dir.File(name));
    EXPECT_LE(text.size(), static_cast<size_t>(kLogFileLimit));
    for (const auto& line : Lines(text)) {
      // A record mixed with another, or cut in two by a rotation, would not parse as JSON.
      EXPECT_TRUE(json::Parse(line).has_value()) << line.substr(0, 80);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 8u * 600u);
}

}  // namespace
}  // namespace kavelo::engine
