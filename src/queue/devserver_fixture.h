// The local box server for the queue's integration tests: started
// in-process on a temporary data directory, reached through the real REST
// client over the system's HTTP client (libcurl or WinHTTP), and read back through its store after it stopped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "api/client.h"
#include "base/http.h"
#include "devserver/server.h"
#include "devserver/store.h"
#include "queue/queue_test_fixture.h"

namespace kavelo::queue::testing {

class DevserverTest : public QueueTest {
 protected:
  void StartServer(devserver::UploadMode mode, int blocks_per_part = 4, devserver::Faults faults = {},
                   devserver::StorageOptions storage = {}) {
    devserver::Options o;
    o.storage = std::move(storage);
    o.data_dir = tmp_ + "/devserver";
    o.upload_mode = mode;
    o.blocks_per_part = blocks_per_part;
    o.faults = faults;
    o.logger = Logger(std::make_shared<MemoryLogHandler>());
    o.clock = server_clock_;
    // These tests read chunks back as storage holds them; the recipient's
    // own check in front of those reads is tested with the devserver.
    o.recipient_check = false;
    auto s = devserver::Server::Start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    srv_ = std::move(*s);
    auto c = api::New(
        srv_->Origin(), [](const Context&) -> Result<std::string> { return std::string("dev:ann@example.org"); }, http_,
        "Kavelo-Desktop/test");
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    client_ = *c;
    auto box = client_->CreateBox(Context::Background(), kBox, "bob@example.org", SystemNow() + std::chrono::hours(24));
    ASSERT_TRUE(box.has_value()) << box.error().Text();
  }

  Config ServerConfig() {
    Config c = BaseConfig();
    c.api = ClientUploader(client_);
    return c;
  }

  // Stops the server and checks that storage holds exactly a fresh
  // encryption of each file, and that each is complete.
  void ExpectServerHolds(const std::vector<std::pair<std::string, std::string>>& files) {
    srv_.reset();  // releases the data directory
    auto store = devserver::Store::Open(tmp_ + "/devserver");
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    auto lock = (*store)->Lock();
    for (const auto& [file_id, content] : files) {
      SCOPED_TRACE(file_id);
      auto rec = (*store)->FindFile(kBox, file_id);
      ASSERT_TRUE(rec.has_value() && rec->has_value());
      EXPECT_TRUE((*rec)->complete);
      auto want = SealAll(host_->key, file_id, content);
      auto chunks = (*store)->Chunks(kBox, file_id);
      ASSERT_TRUE(chunks.has_value());
      ASSERT_EQ(chunks->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        auto got = platform::ReadFile((*store)->ChunkPath(kBox, file_id, static_cast<int64_t>(i)).string(), 8 << 20);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == AsText(want[i])) << "chunk " << i;
      }
    }
  }

  // Shares the box and reads every chunk back as the recipient's page does,
  // through the server (and so from whatever storage it uses): each must be
  // exactly a fresh encryption of its file.
  void ExpectRecipientReads(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> to = {"bob@example.org"};
    auto shared = client_->Share(Context::Background(), kBox, 0, static_cast<int64_t>(files.size()), to);
    ASSERT_TRUE(shared.has_value()) << shared.error().Text();
    for (const auto& [file_id, content] : files) {
      SCOPED_TRACE(file_id);
      auto want = SealAll(host_->key, file_id, content);
      for (size_t i = 0; i < want.size(); ++i) {
        http::Request req;
        req.url = srv_->Origin() + "/recipient/v1/boxes/" + kBox + "/files/" + file_id + "/chunks/" + std::to_string(i);
        req.max_response_bytes = 8 << 20;
        auto res = http_->Do(Context::Background(), req);
        ASSERT_TRUE(res.has_value()) << res.error().Text();
        ASSERT_EQ(res->status, 200) << "chunk " << i << ": " << res->body;
        EXPECT_TRUE(res->body == AsText(want[i])) << "chunk " << i;
      }
    }
  }

  // Resumes the job whenever it stops failed or waiting (a request refused
  // too often, storage away for a while), as its user would, until it has
  // left the queue; at most about a minute.
  void ResumeUntilGone(Manager& m, const std::string& file_id) {
    for (int i = 0; i < 6000 && m.Job(file_id); ++i) {
      auto j = m.Job(file_id);
      if (j && (j->state == core::JobState::kFailed || j->state == core::JobState::kWaiting)) {
        m.Resume(file_id);
        m.Kick();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(m.Job(file_id));
  }

  // A new manager on the job directory that a killed upload left, against
  // this server (ResumeKilledUpload of QueueTest).
  void ResumeKilledUpload(const std::string& job_dir, const std::string& file_id, int stored) {
    QueueTest::ResumeKilledUpload(ServerConfig(), job_dir, srv_->Origin(), file_id, stored);
  }

  void TearDown() override {
    manager_.reset();
    srv_.reset();
    QueueTest::TearDown();
  }

  std::shared_ptr<http::Client> http_ = http::NewDefaultClient();
  std::unique_ptr<devserver::Server> srv_;
  std::shared_ptr<api::Client> client_;
  Clock server_clock_;  // the server's clock when set
};

}  // namespace kavelo::queue::testing
