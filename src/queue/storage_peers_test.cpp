// The queue against the box server on object storage that we did not write:
// Azurite's blob service in blocks mode. The same client uploads as to
// local storage; the recipient's reads come back byte-exact from the
// emulator. The emulator starts once for the whole binary.
#include "devserver/peers/peer.h"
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

}  // namespace
}  // namespace kavelo::queue::testing
