// The queue against the local box server through the real REST client: both
// upload modes, the part sizes the server may choose, and storage that
// refuses, delays and drops requests.
#include "queue/devserver_fixture.h"

namespace kavelo::queue::testing {
namespace {

using devserver::UploadMode;

TEST_F(DevserverTest, BlocksMode) {
  StartServer(UploadMode::kBlocks);
  Manager& m = Start(ServerConfig());
  std::vector<std::pair<std::string, std::string>> files;
  for (auto [name, size] :
       {std::pair<const char*, size_t>{"big.bin", 10 * kMiB + 7}, {"small.txt", 100}, {"empty", 0}}) {
    std::string content = Content(size, static_cast<uint32_t>(size));
    queue::Header h = MakeJob(name, content);
    ASSERT_TRUE(m.Add(h).has_value());
    files.emplace_back(h.file_id, content);
  }
  ASSERT_TRUE(WaitGoneCalls(files.size()));
  for (auto& [id, done] : Gone()) EXPECT_TRUE(done) << id;
  ExpectServerHolds(files);
}

TEST_F(DevserverTest, PartsMode) {
  for (int per_part : {2, 4, 8}) {
    SCOPED_TRACE(per_part);
    manager_.reset();
    srv_.reset();
    std::filesystem::remove_all(tmp_ + "/devserver");
    StartServer(UploadMode::kParts, per_part);
    Manager& m = Start(ServerConfig());
    // Two parts and a short last one, and a file smaller than one part.
    std::string big = Content(static_cast<size_t>(per_part + 1) * 4 * kMiB + 3, static_cast<uint32_t>(per_part));
    std::string small = Content(kMiB, 99);
    queue::Header hb = MakeJob("big" + std::to_string(per_part), big);
    queue::Header hs = MakeJob("small" + std::to_string(per_part), small);
    ASSERT_TRUE(m.Add(hb).has_value());
    ASSERT_TRUE(m.Add(hs).has_value());
    ASSERT_TRUE(events_.WaitGone(hb.file_id));
    ASSERT_TRUE(events_.WaitGone(hs.file_id));
    EXPECT_EQ(m.Len(), 0u);
    ExpectServerHolds({{hb.file_id, big}, {hs.file_id, small}});
  }
}

TEST_F(DevserverTest, FaultyStorageIsRetriedThrough) {
  for (UploadMode mode : {UploadMode::kBlocks, UploadMode::kParts}) {
    SCOPED_TRACE(mode == UploadMode::kBlocks ? "blocks" : "parts");
    manager_.reset();
    srv_.reset();
    std::filesystem::remove_all(tmp_ + "/devserver");
    devserver::Faults f;
    f.refuse_503 = 0.15;
    f.refuse_403 = 0.1;
    f.drop = 0.1;
    f.retry_after_seconds = 0;
    f.seed = 42;
    StartServer(mode, 2, f);
    Manager& m = Start(ServerConfig());
    std::string content = Content(5 * 4 * kMiB + 11, 5);
    queue::Header h = MakeJob(mode == UploadMode::kBlocks ? "faulty-blocks" : "faulty-parts", content);
    ASSERT_TRUE(m.Add(h).has_value());
    // A run may end failed or waiting when one request is refused too often;
    // the user would resume it, and so does this test.
    ASSERT_NO_FATAL_FAILURE(ResumeUntilGone(m, h.file_id));
    ExpectServerHolds({{h.file_id, content}});
  }
}

}  // namespace
}  // namespace kavelo::queue::testing
