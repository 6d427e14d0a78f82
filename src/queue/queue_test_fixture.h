// The fixture shared by the queue's unit tests: a manager over the fake
// server and host, with its job files and source files in a temporary
// directory and short back-offs.
#pragma once

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "queue/queue_fakes.h"

namespace kavelo::queue::testing {

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = platform::MakeTempDir("queue-test-").value_or("");
    ASSERT_FALSE(tmp_.empty());
    dir_ = tmp_ + "/queue";
    std::filesystem::create_directories(tmp_ + "/files");
    server_ = std::make_shared<FakeServer>();
    host_ = std::make_shared<FakeHost>();
    logs_ = std::make_shared<MemoryLogHandler>();
  }
  void TearDown() override {
    manager_.reset();
    platform::RemoveAll(tmp_).Ignore();
  }

  Config BaseConfig() {
    Config c;
    c.dir = dir_;
    c.api = server_;
    c.host = host_;
    c.emit = events_.Sink();
    c.logger = Logger(logs_);
    c.backoff = 1ms;
    c.max_backoff = 4ms;
    c.retry_interval = 1h;
    c.gone = [this](const queue::Header& h, bool done) {
      std::lock_guard lock(gone_mu_);
      gone_.emplace_back(h.file_id, done);
      gone_cv_.notify_all();
    };
    return c;
  }
  Manager& Start(Config c) {
    manager_ = Manager::New(std::move(c));
    host_->manager = manager_.get();
    return *manager_;
  }
  Manager& Start() { return Start(BaseConfig()); }

  // Destroys the manager when it goes out of scope, waiting for its threads.
  // Hooks and clocks often use the test's own locals (a Gate, a counter); a
  // run still finishing after the test body would touch them once they are
  // gone. A test declares one after those locals, so that it runs first.
  class ManagerStop {
   public:
    explicit ManagerStop(QueueTest* t) : t_(t) {}
    ~ManagerStop() { t_->manager_.reset(); }
    ManagerStop(const ManagerStop&) = delete;
    ManagerStop& operator=(const ManagerStop&) = delete;

   private:
    QueueTest* t_;
  };
  [[nodiscard]] ManagerStop StopManagerFirst() { return ManagerStop(this); }

  // Writes a source file and makes the header of a job for it.
  queue::Header MakeJob(const std::string& name, const std::string& content, int added_seconds = 0) {
    std::string path = tmp_ + "/files/" + name;
    std::ofstream(path, std::ios::binary) << content;
    auto src = LocalSource(path);
    EXPECT_TRUE(src.has_value());
    queue::Header h;
    h.file_id = *NewID();
    h.box_id = kBox;
    h.server = kServer;
    h.account = kAccount;
    h.origin = "local";
    h.name = name;
    h.size = static_cast<int64_t>(content.size());
    h.chunks = kavelocrypto::ChunkCount(h.size);
    h.modified =
        std::chrono::duration_cast<std::chrono::nanoseconds>((*src)->Info().modified.time_since_epoch()).count();
    h.added_at = Time(std::chrono::seconds(1767225600 + added_seconds));
    h.path = path;
    (*src)->Close().Ignore();
    return h;
  }

  std::string ReadJobFile(const std::string& file_id) {
    return platform::ReadFile(JobFilePath(dir_, file_id), 64 << 20).value_or("");
  }
  bool JobFileExists(const std::string& file_id) { return std::filesystem::exists(JobFilePath(dir_, file_id)); }

  std::vector<std::pair<std::string, bool>> Gone() {
    std::lock_guard lock(gone_mu_);
    return gone_;
  }
  // Waits until Gone was called n times (it is called after job.gone is emitted).
  bool WaitGoneCalls(size_t n) {
    std::unique_lock lock(gone_mu_);
    return gone_cv_.wait_for(lock, 20s, [&] { return gone_.size() >= n; });
  }
  // Waits (at most 20 s) until a record with this message was logged.
  bool WaitLog(std::string_view msg) {
    for (int i = 0; i < 2000; ++i) {
      if (logs_->Has(msg)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::optional<core::Job> JobOf(const std::string& id) { return manager_->Job(id); }

  // A new manager with config c on the job directory that a killed upload
  // left: it loads the one job, verifies at least `stored` chunks that
  // storage already holds against its journal, and completes without
  // starting over.
  void ResumeKilledUpload(Config c, const std::string& job_dir, const std::string& server,
                          const std::string& file_id, int stored) {
    c.dir = job_dir;
    events_.Clear();
    Manager& m = Start(c);
    ASSERT_EQ(m.Load(server, kAccount).value_or(-1), 1);
    ASSERT_TRUE(events_.WaitGone(file_id));
    EXPECT_EQ(events_.States(file_id).back(), core::JobState::kDone);
    std::string verified;
    for (const auto& r : logs_->Records())
      if (r.msg == "upload hervat: de blokken op de server zijn nagegaan" && r.Attr("fileId") == file_id)
        verified = r.Attr("blokken");
    EXPECT_GE(std::stoi(verified.empty() ? "0" : verified), stored);
    std::lock_guard lock(host_->mu);
    EXPECT_TRUE(host_->restarts.empty());
  }

  // Storage holds exactly a fresh encryption of content.
  void ExpectStored(const std::string& file_id, const std::string& content) {
    auto want = SealAll(host_->key, file_id, content);
    FakeServer::File f = server_->Snapshot(file_id);
    ASSERT_EQ(f.stored.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f.stored[static_cast<int64_t>(i)], want[i]) << "chunk " << i;
    EXPECT_TRUE(f.complete);
  }

  std::string tmp_, dir_;
  std::shared_ptr<FakeServer> server_;
  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<MemoryLogHandler> logs_;
  EventLog events_;
  std::unique_ptr<Manager> manager_;
  std::mutex gone_mu_;
  std::condition_variable gone_cv_;
  std::vector<std::pair<std::string, bool>> gone_;
};

inline constexpr int64_t kMiB = 1 << 20;

}  // namespace kavelo::queue::testing
