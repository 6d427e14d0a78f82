// The queue against the box server on object storage that we did not write:
// Azurite's blob service in blocks mode. The same client uploads as to
// local storage; the recipient's reads come back byte-exact from the
// emulator. The emulator starts once for the whole binary.
#include <signal.h>

#include <fstream>

#include "devserver/peers/peer.h"
#include "devserver/storage/backend.h"
#include "queue/crash_child_runner.h"
#include "queue/devserver_fixture.h"

namespace kavelo::queue::testing {
namespace {

using devserver::UploadMode;

class StoragePeerTest : public DevserverTest {
 protected:
  static void SetUpTestSuite() {
    auto dir = platform::MakeTempDir("kavelo-azurite-");
    ASSERT_TRUE(dir.has_value());
    azurite_dir_ = new std::string(*dir);
    auto a = devserver::testing::Azurite::Start(*dir);
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    azurite_ = a->release();
  }
  static void TearDownTestSuite() {
    delete azurite_;
    azurite_ = nullptr;
    if (azurite_dir_) std::filesystem::remove_all(*azurite_dir_);
    delete azurite_dir_;
  }

  // Sends the files through the queue and waits until each is gone.
  std::vector<std::pair<std::string, std::string>> Send(const std::vector<std::pair<std::string, size_t>>& sizes) {
    Manager& m = Start(ServerConfig());
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, size] : sizes) {
      std::string content = Content(size, static_cast<uint32_t>(size + 1));
      queue::Header h = MakeJob(name, content);
      EXPECT_TRUE(m.Add(h).has_value());
      files.emplace_back(h.file_id, content);
    }
    for (const auto& [id, content] : files) EXPECT_TRUE(events_.WaitGone(id)) << id;
    for (auto& [id, done] : Gone()) EXPECT_TRUE(done) << id;
    return files;
  }

  static devserver::testing::Azurite* azurite_;
  static std::string* azurite_dir_;
  std::vector<std::pair<std::string, std::string>> files_;
};

devserver::testing::Azurite* StoragePeerTest::azurite_ = nullptr;
std::string* StoragePeerTest::azurite_dir_ = nullptr;

TEST_F(StoragePeerTest, AzureBlocksTakeEveryFileSize) {
  ASSERT_NE(azurite_, nullptr);
  StartServer(UploadMode::kBlocks, 4, {}, azurite_->Options());
  auto files = Send({{"empty", 0},
                     {"one", 1},
                     {"four", 4 * kMiB},
                     {"four-and-one", 4 * kMiB + 1},
                     {"forty", 40 * kMiB - 123}});
  // Nothing went to the devserver's own disk.
  EXPECT_FALSE(std::filesystem::exists(tmp_ + "/devserver/blobs/" + kBox));
  ExpectRecipientReads(files);
}

// Storage itself refuses what the server did not sign, or signed for a time
// that is over: Azurite checks SAS signatures and expiry. The 403 is what
// makes the client ask for a fresh ticket.
TEST_F(StoragePeerTest, AzureRefusesTamperedAndExpiredSignatures) {
  ASSERT_NE(azurite_, nullptr);
  std::atomic<bool> late{true};
  // Two hours behind: the first ticket's SAS has already expired.
  server_clock_ = [&late] { return SystemNow() - (late ? std::chrono::hours(2) : std::chrono::hours(0)); };
  StartServer(UploadMode::kBlocks, 4, {}, azurite_->Options());
  const std::string file_id = "0b5e6a7c-1d2e-4f30-8a4b-5c6d7e8f9a0b";
  std::string content = Content(1000, 7);
  Bytes sealed = SealAll(host_->key, file_id, content)[0];
  auto ctx = Context::Background();
  auto stale = client_->RegisterFile(ctx, kBox, file_id, 1, static_cast<int64_t>(sealed.size()));
  ASSERT_TRUE(stale.has_value()) << stale.error().Text();
  Err refused = client_->PutBlock(ctx, stale->url_template, 0, sealed);
  ASSERT_NE(errors::As<api::Error>(refused), nullptr) << refused.Text();
  EXPECT_EQ(errors::As<api::Error>(refused)->status, 403);

  late = false;
  auto fresh = client_->RegisterFile(ctx, kBox, file_id, 1, static_cast<int64_t>(sealed.size()));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  // One character of the signature changed: refused.
  std::string tampered = fresh->url_template;
  size_t sig = tampered.find("sig=");
  ASSERT_NE(sig, std::string::npos);
  tampered[sig + 4] = tampered[sig + 4] == 'A' ? 'B' : 'A';
  Err bad = client_->PutBlock(ctx, tampered, 0, sealed);
  ASSERT_NE(errors::As<api::Error>(bad), nullptr) << bad.Text();
  EXPECT_EQ(errors::As<api::Error>(bad)->status, 403);
  // The fresh one as given: accepted.
  Err ok = client_->PutBlock(ctx, fresh->url_template, 0, sealed);
  ASSERT_FALSE(ok) << ok.Text();
  ASSERT_FALSE(client_->CompleteFile(ctx, kBox, file_id));
  ExpectRecipientReads({{file_id, content}});
}

// A block of the wrong length already in storage (a broken earlier upload)
// is not reported as held, and completion refuses it until it is sent again.
TEST_F(StoragePeerTest, AzureBlockOfTheWrongLengthIsNotTrusted) {
  ASSERT_NE(azurite_, nullptr);
  StartServer(UploadMode::kBlocks, 4, {}, azurite_->Options());
  const std::string file_id = "1c6f7b8d-2e3f-4a41-9b5c-6d7e8f9a0b1c";
  std::string content = Content(4 * kMiB + 10, 8);
  auto want = SealAll(host_->key, file_id, content);
  int64_t cipher = static_cast<int64_t>(want[0].size() + want[1].size());
  auto ctx = Context::Background();
  auto t = client_->RegisterFile(ctx, kBox, file_id, 2, cipher);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  Bytes short_block(want[0].begin(), want[0].begin() + 100);
  ASSERT_FALSE(client_->PutBlock(ctx, t->url_template, 0, short_block));
  ASSERT_FALSE(client_->PutBlock(ctx, t->url_template, 1, want[1]));

  auto again = client_->RegisterFile(ctx, kBox, file_id, 2, cipher);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->uploaded_chunks, std::vector<int64_t>({1}));
  Err refused = client_->CompleteFile(ctx, kBox, file_id);
  ASSERT_NE(errors::As<api::Error>(refused), nullptr) << refused.Text();
  EXPECT_EQ(errors::As<api::Error>(refused)->code, "size_mismatch");

  ASSERT_FALSE(client_->PutBlock(ctx, again->url_template, 0, want[0]));
  Err done = client_->CompleteFile(ctx, kBox, file_id);
  ASSERT_FALSE(done) << done.Text();
  ExpectRecipientReads({{file_id, content}});
}

// Deleting a file, and a box, takes its blob out of storage.
TEST_F(StoragePeerTest, AzureDeleteRemovesTheBlobs) {
  ASSERT_NE(azurite_, nullptr);
  StartServer(UploadMode::kBlocks, 4, {}, azurite_->Options());
  auto files = Send({{"a", 10}, {"b", 20}});
  auto storage = devserver::NewAzureBackend(azurite_->Options());
  ASSERT_TRUE(storage.has_value()) << storage.error().Text();
  auto held = [&](const std::string& file_id, int64_t size) {
    devserver::FileRecord f;
    f.box_id = kBox;
    f.file_id = file_id;
    f.chunks = 1;
    f.cipher_size = size + 16;
    auto got = (*storage)->ReadChunk(f, 0, f.cipher_size);
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    return got.has_value() && got->has_value();
  };
  ASSERT_TRUE(held(files[0].first, 10));
  ASSERT_TRUE(held(files[1].first, 20));
  ASSERT_FALSE(client_->DeleteFile(Context::Background(), kBox, files[0].first));
  EXPECT_FALSE(held(files[0].first, 10));
  EXPECT_TRUE(held(files[1].first, 20));
  ASSERT_FALSE(client_->DeleteBox(Context::Background(), kBox));
  EXPECT_FALSE(held(files[1].first, 20));
}

// Storage goes away in the middle of an upload and comes back on the same
// port and data: the queue waits and finishes the file.
TEST_F(StoragePeerTest, AzureOutageMidUploadIsWaitedOut) {
  ASSERT_NE(azurite_, nullptr);
  StartServer(UploadMode::kBlocks, 4, {}, azurite_->Options());
  Manager& m = Start(ServerConfig());
  std::string content = Content(24 * kMiB + 5, 9);
  queue::Header h = MakeJob("outage", content);
  ASSERT_TRUE(m.Add(h).has_value());
  // Once some chunks are in storage, storage stops.
  ASSERT_TRUE(events_.WaitFor([&](const auto& ev) {
    for (const auto& e : ev)
      if (e.type == core::EventType::kJob) {
        const auto& j = std::get<core::Job>(e.data);
        if (j.id == h.file_id && j.sent_bytes > 0) return true;
      }
    return false;
  }));
  azurite_->Stop();
  std::this_thread::sleep_for(300ms);
  Err back = azurite_->Restart();
  ASSERT_FALSE(back) << back.Text();
  // A run that gave up while storage was away is resumed, as a user would.
  ASSERT_NO_FATAL_FAILURE(ResumeUntilGone(m, h.file_id));
  ExpectRecipientReads({{h.file_id, content}});
}

// The uploading process killed with SIGKILL once some chunks are in
// storage: a new manager verifies what the block list reports against its
// journal, sends only what is missing, and the file completes byte-exact.
TEST_F(StoragePeerTest, AzureKilledUploadResumesFromTheBlockList) {
  ASSERT_NE(azurite_, nullptr);
  std::string content = Content(24 * kMiB, 24);  // 6 chunks
  std::string path = tmp_ + "/files/big.bin";
  std::ofstream(path, std::ios::binary) << content;
  host_->key = Bytes(32, 0x5b);
  StartServer(UploadMode::kBlocks, 4, {}, azurite_->Options());
  for (int after : {1, 3, 5}) {
    SCOPED_TRACE(::testing::Message() << "killed after " << after);
    std::string file_id = *NewID();
    std::string job_dir = tmp_ + "/queue-" + file_id;
    platform::ChildEnd end = RunCrashChild({job_dir, srv_->Origin(), kBox, file_id, path, Hex(host_->key), std::to_string(after)});
    ASSERT_TRUE(end.killed) << "child exit code " << end.code;

    ASSERT_NO_FATAL_FAILURE(ResumeKilledUpload(job_dir, file_id, after));
    manager_.reset();
    files_.emplace_back(file_id, content);
    std::filesystem::remove_all(job_dir);
  }
  ExpectRecipientReads(files_);
}

}  // namespace
}  // namespace kavelo::queue::testing
