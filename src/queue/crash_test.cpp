// A crash in the middle of an upload: a child process uploads a 64 MiB file
// and kills itself at once (as SIGKILL does) after a given number of chunks
// were confirmed, while other chunks are being sealed, journalled or sent. A new manager
// then loads the job, verifies what storage holds against the journal and
// finishes; storage must hold exactly a fresh encryption of the file, and no
// restart may be needed (every chunk in storage was journalled first).
#include "queue/crash_child_runner.h"
#include "queue/devserver_fixture.h"

namespace kavelo::queue::testing {
namespace {

using devserver::UploadMode;

constexpr size_t kFileSize = 64u << 20;  // 16 chunks

struct KillPoint {
  UploadMode mode;
  int per_part;
  int after;  // confirmed chunks
};

TEST_F(DevserverTest, KilledUploadResumesAndStorageMatchesAFreshEncryption) {
  // Twenty kill points over both modes.
  std::vector<KillPoint> points;
  for (int k = 1; k <= 12; ++k) points.push_back({UploadMode::kBlocks, 0, k});
  for (int k : {1, 3, 5, 10}) points.push_back({UploadMode::kParts, 4, k});
  for (int k : {2, 5, 7, 13}) points.push_back({UploadMode::kParts, 2, k});

  std::string content = Content(kFileSize, 64);
  std::string path = tmp_ + "/files/big.bin";
  std::ofstream(path, std::ios::binary) << content;
  host_->key = Bytes(32, 0x5a);

  for (const KillPoint& p : points) {
    SCOPED_TRACE(::testing::Message() << (p.mode == UploadMode::kBlocks ? "blocks" : "parts") << " per part "
                                      << p.per_part << ", killed after " << p.after);
    // A fresh server each time, so that storage never holds more than one file.
    std::filesystem::remove_all(tmp_ + "/devserver");
    StartServer(p.mode, p.per_part == 0 ? 4 : p.per_part);
    std::string file_id = *NewID();
    std::string job_dir = tmp_ + "/queue-" + file_id;
    platform::ChildEnd end = RunCrashChild({job_dir, srv_->Origin(), kBox, file_id, path, Hex(host_->key), std::to_string(p.after)});
    ASSERT_TRUE(end.killed) << "child exit code " << end.code;

    ASSERT_NO_FATAL_FAILURE(ResumeKilledUpload(job_dir, file_id, p.after));
    manager_.reset();
    ExpectServerHolds({{file_id, content}});
    std::filesystem::remove_all(job_dir);
  }
}

}  // namespace
}  // namespace kavelo::queue::testing
