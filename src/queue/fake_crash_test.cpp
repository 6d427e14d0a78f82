// A crash in the middle of an upload, against the fake storage: a child
// process uploads a 32 MiB file to a FakeServer that keeps every accepted
// put on disk, and ends at once after a given number of chunks were
// confirmed, while other chunks are being sealed, journalled or sent. A new
// manager then loads the job over what that storage held, verifies it
// against the journal and finishes; storage must hold exactly a fresh
// encryption of the file, and no restart may be needed (every chunk in
// storage was journalled first). The same kill against the box server is
// crash_test.cpp, which runs on Linux only.
#include "queue/crash_child_runner.h"
#include "queue/queue_test_fixture.h"

namespace kavelo::queue::testing {
namespace {

constexpr size_t kFileSize = 32u << 20;  // 8 chunks

TEST_F(QueueTest, KilledUploadResumesOverWhatStorageHeld) {
  struct KillPoint {
    const char* mode;
    int per_part;
    int after;  // confirmed chunks
  };
  const KillPoint points[] = {{"blocks", 0, 1}, {"blocks", 0, 3}, {"blocks", 0, 6}, {"parts", 2, 3}, {"parts", 4, 5}};

  std::string content = Content(kFileSize, 32);
  std::string path = tmp_ + "/files/big.bin";
  std::ofstream(path, std::ios::binary) << content;

  for (const KillPoint& p : points) {
    SCOPED_TRACE(::testing::Message() << p.mode << " per part " << p.per_part << ", killed after " << p.after);
    std::string file_id = *NewID();
    std::string job_dir = tmp_ + "/queue-" + file_id;
    std::string storage = tmp_ + "/storage-" + file_id;
    platform::ChildEnd end = RunChildToEnd(KAVELO_QUEUE_FAKE_CRASH_CHILD, {job_dir, storage, p.mode,
                                                                           std::to_string(p.per_part), file_id, path,
                                                                           std::to_string(p.after)});
    ASSERT_TRUE(end.killed) << "child exit code " << end.code;

    server_ = std::make_shared<FakeServer>();
    server_->mode = p.mode;
    server_->blocks_per_part = p.per_part;
    ASSERT_FALSE(server_->LoadStorage(storage));
    ASSERT_GE(server_->Snapshot(file_id).stored.size(), static_cast<size_t>(p.after));
    Config c = BaseConfig();
    ASSERT_NO_FATAL_FAILURE(ResumeKilledUpload(c, job_dir, kServer, file_id, p.after));
    manager_.reset();
    ExpectStored(file_id, content);
  }
}

}  // namespace
}  // namespace kavelo::queue::testing
