/*
 * Checks the job file code against real files in a temporary folder, mostly by comparing exact
 * bytes. LocalHeader makes one valid header that the tests bend in single places, and the
 * fixture's Write lays down contents that CreateJobFile would not produce, such as torn lines and
 * mismatched names. Parse is tested on plain strings as well, with tables of cases. An Err
 * converts to true when it holds an error, so ASSERT_FALSE and EXPECT_FALSE around a call mean
 * that it succeeded.
 */
#include "queue/jobfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "platform/fs.h"
#include "queue/errors.h"

namespace kavelo::queue {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "0b5c7c1e-8d3c-4d0a-9a55-2f0e8f3f7a10";
constexpr const char* kBox = "7d1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6";
// 32 characters is the one fingerprint length that ApplyRecord accepts.
const std::string kFp(32, 'a');

// A source path that is absolute on the system the tests run on.
#ifdef _WIN32
const std::string kSourcePath = "C:\\Users\\ann\\report.pdf";
// The path as it stands inside JSON text, where each backslash is doubled.
const std::string kSourcePathJSON = "C:\\\\Users\\\\ann\\\\report.pdf";
#else
const std::string kSourcePath = "/home/ann/report.pdf";
const std::string kSourcePathJSON = "/home/ann/report.pdf";
#endif

Header LocalHeader(int64_t size = 10 << 20) {
  Header h;
  h.file_id = kFile;
  h.box_id = kBox;
  h.server = "https://box.example.org";
  h.account = "tenant/ann@example.org";
  h.origin = "local";
  h.name = "report.pdf";
  h.size = size;
  // Chunks are 4 MiB, or 1 << 22 bytes. For 10 MiB, 10485759 >> 22 is 2, plus 1 makes 3;
  // subtracting 1 first keeps exactly 4 MiB at one chunk. Size 0 needs its own branch, as the
  // formula would give 0 where a valid header has 1.
  h.chunks = size == 0 ? 1 : ((size - 1) >> 22) + 1;
  h.type = "application/pdf";
  // Larger than 2^53, so a round trip through a double would change the last digits and the
  // comparison in the header test would fail.
  h.modified = 1767225600123456789;
  h.added_at = *ParseRFC3339("2026-01-01T08:05:00.25Z");
  h.path = kSourcePath;
  return h;
}

class JobFileTest : public ::testing::Test {
 protected:
  // The "queue" folder is named but not made here, so CreateJobFile has to make it itself.
  void SetUp() override { dir_ = TRY_OR_FAIL(platform::MakeTempDir("queue-jobfile-")) + "/queue"; }
  void TearDown() override { platform::RemoveAll(fs::path(dir_).parent_path().string()).Ignore(); }

  static std::string TRY_OR_FAIL(Result<std::string> r) {
    EXPECT_TRUE(r.has_value());
    return r.value_or("");
  }
  // Binary mode keeps line feeds as they are on Windows too, which the byte comparisons rely on. A
  // missing file reads as empty text.
  std::string Read(const std::string& id = kFile) {
    std::ifstream in(JobFilePath(dir_, id), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Bypasses the checks of CreateJobFile. The temporary stream is closed at the end of the
  // statement, so the content can be read back right after.
  void Write(const std::string& name, const std::string& content) {
    fs::create_directories(dir_);
    std::ofstream(fs::path(dir_) / name, std::ios::binary) << content;
  }
  static std::string HeaderLine(const Header& h = LocalHeader()) { return EncodeHeader(h) + "\n"; }

  std::string dir_;
};

TEST_F(JobFileTest, CreateWritesHeaderOwnerOnlyAndAppendsDurableRecords) {
  auto f = CreateJobFile(dir_, LocalHeader());
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(Read(), HeaderLine());
#ifndef _WIN32  // Windows has no mode bits: the user's profile's access list applies
  struct stat st;
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(JobFilePath(dir_, kFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  ASSERT_FALSE((*f)->Append(0, kFp, "", ""));
  ASSERT_FALSE((*f)->Append(std::nullopt, "", "failed", "server"));
  // Compares the whole file, which also proves that empty arguments leave no keys behind and that
  // the header line stays untouched.
  EXPECT_EQ(Read(), HeaderLine() + R"({"i":0,"fp":")" + kFp + "\"}\n" + R"({"state":"failed","code":"server"})" + "\n");
  // No temporary file stays behind.
  int entries = 0;
  // A leftover temporary file counts as 100, so a sum of 1 shows both that the job file is there
  // and that nothing else is.
  for (auto& e : fs::directory_iterator(dir_)) entries += e.path().filename().string().starts_with(".tmp-") ? 100 : 1;
  EXPECT_EQ(entries, 1);

  ASSERT_FALSE((*f)->Close());
  EXPECT_EQ((*f)->Append(1, kFp, "", ""), ErrJobFileClosed);
}

TEST_F(JobFileTest, HeaderRoundTripsWithKeysInOrder) {
  Header h = LocalHeader();
  // Compared as text and not as parsed values, because the order of the keys is part of what is
  // tested.
  EXPECT_EQ(EncodeHeader(h),
            R"({"v":1,"fileId":"0b5c7c1e-8d3c-4d0a-9a55-2f0e8f3f7a10","boxId":"7d1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6",)"
            R"("server":"https://box.example.org","account":"tenant/ann@example.org","origin":"local",)"
            R"("name":"report.pdf","size":10485760,"chunks":3,"type":"application/pdf",)"
            R"("modified":1767225600123456789,"addedAt":"2026-01-01T08:05:00.25Z","path":")" + kSourcePathJSON + R"("})");
  auto back = DecodeHeader(EncodeHeader(h));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, h);

  Header sp = LocalHeader();
  sp.origin = "sharepoint";
  // A sharepoint header with a path is not valid, so the path of the local header has to go before
  // the remote item is set.
  sp.path.clear();
  sp.type.clear();
  // The quotes inside the tag must be escaped on writing and restored on reading; the round trip
  // below checks that.
  sp.remote = Remote{"b!drive", "01ITEM", "\"{ABC},3\""};
  std::string line = EncodeHeader(sp);
  // The remote part follows the time directly, which shows that the empty path is left out.
  EXPECT_NE(line.find(R"("addedAt":"2026-01-01T08:05:00.25Z","remote":{"d":"b!drive","i":"01ITEM","tag":)"),
            std::string::npos);
  EXPECT_EQ(line.find("\"type\""), std::string::npos);
  back = DecodeHeader(line);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, sp);
  EXPECT_TRUE(ValidHeader(sp));
}

TEST_F(JobFileTest, ValidHeaderRules) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*change)(Header&);
    bool valid;
  };
  // Each change starts from a valid header of 10 MiB with 3 chunks, which is why 2 chunks is
  // wrong, while the size cases set a matching or a mismatched count themselves.
  const Case cases[] = {
      {"as made", [](Header&) {}, true},
      {"version 2", [](Header& h) { h.v = 2; }, false},
      {"upper-case file id", [](Header& h) { h.file_id = "0B5C7C1E-8D3C-4D0A-9A55-2F0E8F3F7A10"; }, false},
      {"bad box id", [](Header& h) { h.box_id = "nope"; }, false},
      {"negative size", [](Header& h) { h.size = -1; }, false},
      {"wrong chunk count", [](Header& h) { h.chunks = 2; }, false},
      {"empty file has one chunk", [](Header& h) { h.size = 0, h.chunks = 1; }, true},
      {"empty file with zero chunks", [](Header& h) { h.size = 0, h.chunks = 0; }, false},
      {"exactly 4 MiB", [](Header& h) { h.size = 4194304, h.chunks = 1; }, true},
      {"empty name", [](Header& h) { h.name.clear(); }, false},
      {"empty server", [](Header& h) { h.server.clear(); }, false},
      {"empty account", [](Header& h) { h.account.clear(); }, false},
      {"local with relative path", [](Header& h) { h.path = "docs/report.pdf"; }, false},
      {"local without path", [](Header& h) { h.path.clear(); }, false},
      {"local with remote",
       [](Header& h) {
         // The path is still set, so the remote item is what makes this header invalid.
         h.remote = Remote{"d", "i", ""};
       },
       false},
      {"sharepoint with path",
       [](Header& h) {
         // Here the path left over from the local header is the cause.
         h.origin = "sharepoint";
         h.remote = Remote{"d", "i", "t"};
       },
       false},
      {"sharepoint without item",
       [](Header& h) {
         h.origin = "sharepoint";
         // Cleared so that the empty item remains as the cause.
         h.path.clear();
         h.remote = Remote{"d", "", "t"};
       },
       false},
      {"other origin", [](Header& h) { h.origin = "ftp"; }, false},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that changes do not add up.
    Header h = LocalHeader();
    c.change(h);
    EXPECT_EQ(ValidHeader(h), c.valid) << c.name;
  }
#ifdef _WIN32
  // Windows' absolute forms, a share's among them; a path from the current
  // drive's root, or relative to a drive's current directory, is not one.
  const std::pair<const char*, bool> paths[] = {
      {"\\\\fileserver\\afdeling\\report.pdf", true},
      {"//fileserver/afdeling/report.pdf", true},
      {"\\\\?\\C:\\Users\\ann\\report.pdf", true},
      {"C:/Users/ann/report.pdf", true},
      {"\\Users\\ann\\report.pdf", false},
      {"C:report.pdf", false},
  };
  for (const auto& [path, valid] : paths) {
    Header h = LocalHeader();
    h.path = path;
    EXPECT_EQ(ValidHeader(h), valid) << path;
  }
#endif
  Header bad = LocalHeader();
  bad.path = "relative";
  auto f = CreateJobFile(dir_, bad);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), ErrInvalidJob);
  // The header is refused before anything is written, so no job file appears.
  EXPECT_FALSE(fs::exists(JobFilePath(dir_, kFile)));
}

TEST_F(JobFileTest, ParseHeaderFailures) {
  auto p = Parse(EncodeHeader(LocalHeader()));  // no line feed at all
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), ErrNoHeaderLine);
  EXPECT_EQ(p.error().Text(), "queue: jobbestand zonder kopregel");

  std::string extra = EncodeHeader(LocalHeader());
  // Inserted just before the closing brace, so the JSON stays well formed and the unknown key is
  // the reason for refusal. Record lines are more lenient: there unknown keys are ignored.
  extra.insert(extra.size() - 1, R"(,"extra":1)");
  p = Parse(extra + "\n");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), ErrBadHeaderLine);
  EXPECT_EQ(p.error().Text(), "queue: onleesbare kopregel");

  Header invalid = LocalHeader();
  // Decodes well but fails ValidHeader, as 10 MiB makes 3 chunks; Parse gives the same error as
  // for a line it cannot decode.
  invalid.chunks = 7;
  p = Parse(EncodeHeader(invalid) + "\n");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), ErrBadHeaderLine);

  std::string fractional = EncodeHeader(LocalHeader());
  // 15 is the length of the replaced text: 7 characters up to and including the colon, then 8
  // digits.
  fractional.replace(fractional.find("\"size\":10485760"), 15, "\"size\":1.5");
  p = Parse(fractional + "\n");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), ErrBadHeaderLine);
}

TEST_F(JobFileTest, ParseRecords) {
  auto chunk = [](int64_t i, const std::string& fp) {
    return R"({"i":)" + std::to_string(i) + R"(,"fp":")" + fp + "\"}\n";
  };
  const std::string other(32, 'b');
  struct Case {
    const char* name;
    std::string records;
    std::map<int64_t, std::string> sent;
    std::string state, code;
    bool damaged;
  };
  // The header has 3 chunks, so index 2 is the last good one and 3 is damage. Where records
  // contradict each other the first fingerprint stays, and a good record after a bad line is still
  // taken in.
  const Case cases[] = {
      {"none", "", {}, "", "", false},
      {"same pair twice", chunk(0, kFp) + chunk(0, kFp), {{0, kFp}}, "", "", false},
      {"index zero and last", chunk(0, kFp) + chunk(2, other), {{0, kFp}, {2, other}}, "", "", false},
      {"different fingerprints", chunk(1, kFp) + chunk(1, other), {{1, kFp}}, "", "", true},
      {"index equal to chunks", chunk(3, kFp), {}, "", "", true},
      {"negative index", chunk(-1, kFp), {}, "", "", true},
      {"31-character fingerprint", chunk(0, std::string(31, 'a')), {}, "", "", true},
      {"failed then queued", "{\"state\":\"failed\",\"code\":\"server\"}\n{\"state\":\"queued\"}\n", {}, "", "", false},
      {"paused then failed",
       "{\"state\":\"paused\"}\n{\"state\":\"failed\",\"code\":\"upload_failed\"}\n",
       {},
       "failed",
       "upload_failed",
       false},
      {"unknown keys ignored", "{\"state\":\"paused\",\"by\":\"ann\"}\n", {}, "paused", "", false},
      {"blank lines skipped", "\n  \n" + chunk(0, kFp), {{0, kFp}}, "", "", false},
      {"unknown state", "{\"state\":\"running\"}\n", {}, "", "", true},
      {"empty record", "{}\n", {}, "", "", true},
      {"not json", "garbage\n" + chunk(0, kFp), {{0, kFp}}, "", "", true},
      {"index as text", "{\"i\":\"0\",\"fp\":\"" + kFp + "\"}\n", {}, "", "", true},
  };
  for (const auto& c : cases) {
    std::string content = HeaderLine() + c.records;
    auto p = Parse(content);
    ASSERT_TRUE(p.has_value()) << c.name;
    EXPECT_EQ(p->loaded.sent, c.sent) << c.name;
    EXPECT_EQ(p->loaded.state, c.state) << c.name;
    EXPECT_EQ(p->loaded.code, c.code) << c.name;
    EXPECT_EQ(p->loaded.damaged, c.damaged) << c.name;
    // Bad lines count towards the length as long as they end in a line feed, so opening the file
    // would leave them in place.
    EXPECT_EQ(p->valid_length, content.size()) << c.name;
  }
}

TEST_F(JobFileTest, TornLastLineIsIgnoredAndCutOffOnOpen) {
  std::string good = HeaderLine() + R"({"i":0,"fp":")" + kFp + "\"}\n";
  // The second record breaks off inside its fingerprint and has no line feed, as after a crash in
  // the middle of a write.
  Write(std::string(kFile) + ".job", good + R"({"i":1,"fp":"aa)");
  auto p = Parse(Read());
  ASSERT_TRUE(p.has_value());
  // A torn tail is not damage: a chunk record is written before its chunk is sent, so an
  // incomplete one stands for nothing sent.
  EXPECT_FALSE(p->loaded.damaged);
  EXPECT_EQ(p->loaded.sent.size(), 1u);
  EXPECT_EQ(p->valid_length, good.size());

  auto f = OpenJobFile(dir_, kFile);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  // Opening alone makes the cut, before anything is appended.
  EXPECT_EQ(Read(), good);
  ASSERT_FALSE((*f)->Append(std::nullopt, "", "paused", ""));
  EXPECT_EQ(Read(), good + "{\"state\":\"paused\"}\n");
}

TEST_F(JobFileTest, OpenFailures) {
  auto f = OpenJobFile(dir_, kFile);
  ASSERT_FALSE(f.has_value());
  // A failed read is wrapped with a prefix, whereas the parse error below comes through as it is
  // and can be compared directly.
  EXPECT_TRUE(f.error().Text().starts_with("jobbestand lezen: ")) << f.error().Text();
  Write(std::string(kFile) + ".job", "no line feed");
  f = OpenJobFile(dir_, kFile);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), ErrNoHeaderLine);
}

TEST_F(JobFileTest, LoadDirPicksJobFilesSortsAndReportsUnusable) {
  EXPECT_TRUE(LoadDir(dir_ + "/missing").has_value());

  Header older = LocalHeader();
  older.file_id = "11111111-1111-4111-8111-111111111111";
  older.added_at = *ParseRFC3339("2026-01-01T08:00:00Z");
  Header newer = LocalHeader();
  newer.file_id = "22222222-2222-4222-8222-222222222222";
  newer.added_at = *ParseRFC3339("2026-01-02T08:00:00Z");
  Header same = LocalHeader();  // same time as older, comes later in directory order or not: stable either way
  same.file_id = "33333333-3333-4333-8333-333333333333";
  same.added_at = older.added_at;
  // The newest is created first, so a list in order of creation would fail the check.
  ASSERT_TRUE(CreateJobFile(dir_, newer).has_value());
  ASSERT_TRUE(CreateJobFile(dir_, older).has_value());
  ASSERT_TRUE(CreateJobFile(dir_, same).has_value());

  Header mismatch = LocalHeader();
  mismatch.file_id = "44444444-4444-4444-8444-444444444444";
  // A sound header whose id differs from the file name: this one is reported as unusable.
  Write("55555555-5555-4555-8555-555555555555.job", HeaderLine(mismatch));
  Write("66666666-6666-4666-8666-666666666666.job", "torn header");
  // An upper-case id does not pass as a job file name, so the file lands neither among the jobs
  // nor among the unusable.
  Write("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA.job", HeaderLine());
  Write("77777777-7777-4777-8777-777777777777.job.bak", HeaderLine());
  Write(".tmp-abc", HeaderLine());
  // Has a proper job file name but is a directory, which LoadDir passes over without reporting it.
  fs::create_directories(fs::path(dir_) / "88888888-8888-4888-8888-888888888888.job");

  auto loaded = LoadDir(dir_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  ASSERT_EQ(loaded->jobs.size(), 3u);
  EXPECT_EQ(loaded->jobs[2].header.file_id, newer.file_id);
  // Two jobs share one time and their order follows the directory's, which is not specified; a set
  // compares them without regard to order.
  std::set<std::string> first_two = {loaded->jobs[0].header.file_id, loaded->jobs[1].header.file_id};
  EXPECT_EQ(first_two, (std::set<std::string>{older.file_id, same.file_id}));
  std::set<std::string> unusable(loaded->unusable.begin(), loaded->unusable.end());
  EXPECT_EQ(unusable, (std::set<std::string>{"55555555-5555-4555-8555-555555555555.job",
                                             "66666666-6666-4666-8666-666666666666.job"}));
  // Nothing was deleted.
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "66666666-6666-4666-8666-666666666666.job"));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / ".tmp-abc"));

  ASSERT_FALSE(RemoveJobFile(dir_, newer.file_id));
  EXPECT_FALSE(RemoveJobFile(dir_, newer.file_id));  // already gone
}

// The queue's folder lies in the user's profile, whose name may hold any
// letter; to the program the folder and the names in it are UTF-8, also
// where the system takes UTF-16. A stray file with such a name is passed by.
TEST_F(JobFileTest, LoadDirInAFolderNamedBeyondASCII) {
  // Holds a two-byte letter and a character outside the Basic Multilingual Plane, which takes four
  // bytes in UTF-8 and a surrogate pair in UTF-16.
  std::string dir = dir_ + "/Zo\xc3\xab \xf0\x9f\x93\xa6/queue";
  auto f = CreateJobFile(dir, LocalHeader());
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  ASSERT_FALSE((*f)->Append(0, kFp, "", ""));
  ASSERT_FALSE((*f)->Close());
  // LoadDir converts this name to UTF-8 before it can reject it, so the conversion must cope with
  // such names too.
  ASSERT_FALSE(platform::WriteFileAtomic(dir + "/\xf0\x9f\x98\x80 notities.txt", AsBytes(std::string("x"))));

  auto loaded = LoadDir(dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  ASSERT_EQ(loaded->jobs.size(), 1u);
  EXPECT_EQ(loaded->jobs[0].header.file_id, kFile);
  EXPECT_EQ(loaded->jobs[0].sent.size(), 1u);
  EXPECT_TRUE(loaded->unusable.empty());
  ASSERT_FALSE(RemoveJobFile(dir, kFile));
  // The folder itself is still there and holds just the stray file, so the result is an empty list
  // and no error.
  loaded = LoadDir(dir);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->jobs.empty());
}

}  // namespace
}  // namespace kavelo::queue
