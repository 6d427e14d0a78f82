// One run of a job against the fake server: resuming with verification,
// restarts, changed sources, blocks and parts, completion retries, refusals
// and the caching of tickets and part addresses.
#include "queue/errors.h"
#include "queue/queue_test_fixture.h"
#include "queue/test_files.h"

namespace kavelo::queue::testing {
namespace {

using core::JobState;

class WorkerTest : public QueueTest {
 protected:
  // Writes the job file of an interrupted upload: its header and chunk
  // records for the given indexes (with the fingerprints of sealed, or of
  // wrong where given).
  void Journal(const queue::Header& h, const std::vector<Bytes>& sealed, const std::vector<int64_t>& indexes,
               const std::map<int64_t, std::string>& wrong = {}) {
    auto f = CreateJobFile(dir_, h);
    ASSERT_TRUE(f.has_value());
    for (int64_t i : indexes) {
      std::string fp = wrong.contains(i) ? wrong.at(i) : *kavelocrypto::Fingerprint(sealed[i]);
      ASSERT_FALSE((*f)->Append(i, fp, "", ""));
    }
  }
  std::set<int64_t> Put() {
    std::lock_guard lock(server_->mu);
    return std::set<int64_t>(server_->blocks_put.begin(), server_->blocks_put.end());
  }
  core::ErrorView ErrorOf(const std::string& id) { return *manager_->Job(id)->error; }
};

TEST_F(WorkerTest, UploadsEveryChunkAndCompletes) {
  std::vector<int64_t> confirmed;
  std::mutex confirmed_mu;
  Config c = BaseConfig();
  c.block_confirmed = [&](const std::string&, int64_t i) {
    std::lock_guard lock(confirmed_mu);
    confirmed.push_back(i);
  };
  Manager& m = Start(c);
  std::string content = Content(10 * kMiB + 5);
  queue::Header h = MakeJob("ten.bin", content);
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  ExpectStored(h.file_id, content);
  EXPECT_EQ(server_->registered.size(), 1u);  // one ticket serves every block
  EXPECT_FALSE(JobFileExists(h.file_id));
  ASSERT_TRUE(WaitGoneCalls(1));
  EXPECT_EQ(Gone(), (std::vector<std::pair<std::string, bool>>{{h.file_id, true}}));
  std::sort(confirmed.begin(), confirmed.end());
  EXPECT_EQ(confirmed, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_TRUE(logs_->Has("upload afgerond"));
  auto states = events_.States(h.file_id);
  EXPECT_EQ(states.back(), JobState::kDone);
}

// Sealing, fingerprinting and sending overlap; still no chunk reaches
// storage before its record is durable in the job file.
TEST_F(WorkerTest, EveryChunkIsJournalledBeforeItIsSent) {
  for (std::string mode : {"blocks", "parts"}) {
    SCOPED_TRACE(mode);
    server_->mode = mode;
    server_->blocks_per_part = 3;
    std::string content = Content(9 * 4 * kMiB + 3);  // 10 chunks, 4 parts
    queue::Header h = MakeJob(mode + ".bin", content);
    std::mutex unjournalled_mu;
    std::vector<int64_t> unjournalled;
    auto check = [&](int64_t first, int64_t last) {
      auto parsed = Parse(ReadJobFile(h.file_id));
      std::lock_guard lock(unjournalled_mu);
      for (int64_t i = first; i < std::min<int64_t>(last, h.chunks); ++i)
        if (!parsed || !parsed->loaded.sent.contains(i)) unjournalled.push_back(i);
    };
    server_->on_put_block = [&](const Context&, int64_t index, const std::string&) {
      check(index, index + 1);
      return Err{};
    };
    // A part is read chunk by chunk while its later chunks are still sealed.
    server_->on_part_chunk_read = [&](int64_t index) { check(index, index + 1); };
    Manager& m = Start();
    ASSERT_TRUE(m.Add(h).has_value());
    ASSERT_TRUE(events_.WaitGone(h.file_id));
    ExpectStored(h.file_id, content);
    EXPECT_TRUE(unjournalled.empty());
    manager_.reset();
  }
}

// A part is sent while it is sealed, in a room of a few buffers: when its
// first chunk has been read from the body, the chunks that would need a
// buffer the put has not handed back yet cannot have been sealed.
TEST_F(WorkerTest, PartIsStreamedWithinItsRoom) {
  server_->mode = "parts";
  server_->blocks_per_part = 8;
  std::string content = Content(8 * 4 * kMiB);  // one part of 8 chunks
  queue::Header h = MakeJob("room.bin", content);
  std::optional<std::set<int64_t>> journalled_after_first;
  server_->on_part_chunk_read = [&](int64_t index) {
    if (index != 0) return;
    auto parsed = Parse(ReadJobFile(h.file_id));
    if (!parsed) return;
    std::set<int64_t> s;
    for (const auto& [i, fp] : parsed->loaded.sent) s.insert(i);
    journalled_after_first = s;
  };
  Manager& m = Start();
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  ExpectStored(h.file_id, content);
  ASSERT_TRUE(journalled_after_first.has_value());
  EXPECT_TRUE(journalled_after_first->contains(0));
  // Chunk k waits for the buffer of chunk k - kPartRoom.
  for (int64_t i = kPartRoom + 1; i < 8; ++i) EXPECT_FALSE(journalled_after_first->contains(i)) << i;
}

TEST_F(WorkerTest, EmptyFileIsOneChunkOfSixteenBytes) {
  Manager& m = Start();
  queue::Header h = MakeJob("empty", "");
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  auto f = server_->Snapshot(h.file_id);
  ASSERT_EQ(f.stored.size(), 1u);
  EXPECT_EQ(f.stored[0].size(), 16u);
  EXPECT_EQ(f.cipher_size, 16);
  ExpectStored(h.file_id, "");
}

TEST_F(WorkerTest, ResumedJobReseals_ComparesAndSendsOnlyTheRest) {
  std::string content = Content(3 * 4 * kMiB + 100);
  queue::Header h = MakeJob("resume.bin", content);
  auto sealed = SealAll(host_->key, h.file_id, content);
  Journal(h, sealed, {0, 1});
  server_->Store(h.file_id, 0, sealed[0]);
  server_->Store(h.file_id, 1, sealed[1]);
  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 1);
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(Put(), (std::set<int64_t>{2, 3}));
  ExpectStored(h.file_id, content);
  auto states = events_.States(h.file_id);
  EXPECT_NE(std::find(states.begin(), states.end(), JobState::kVerifying), states.end());
  EXPECT_TRUE(logs_->Has("upload hervat: de blokken op de server zijn nagegaan"));
}

TEST_F(WorkerTest, ResealedChunkThatDiffersFromTheJournalIsAChangedSource) {
  std::string content = Content(2 * 4 * kMiB);
  queue::Header h = MakeJob("differs.bin", content);
  auto sealed = SealAll(host_->key, h.file_id, content);
  Journal(h, sealed, {0}, {{0, std::string(32, '0')}});
  server_->Store(h.file_id, 0, sealed[0]);
  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 1);
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
  EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kSourceChanged);
  EXPECT_FALSE(ErrorOf(h.file_id).retryable);
  EXPECT_TRUE(Put().empty());
}

TEST_F(WorkerTest, StorageBeyondTheJournalOrADamagedJournalRestarts) {
  std::string content = Content(6 * 4 * kMiB + 1);
  // Storage holds chunk 5, the journal knows 0 to 4.
  queue::Header ahead = MakeJob("ahead.bin", content);
  auto sealed = SealAll(host_->key, ahead.file_id, content);
  Journal(ahead, sealed, {0, 1, 2, 3, 4});
  server_->Store(ahead.file_id, 5, sealed[5]);
  // A damaged journal, whatever storage holds.
  queue::Header damaged = MakeJob("damaged.bin", "abc", 1);
  ASSERT_TRUE(CreateJobFile(dir_, damaged).has_value());
  std::ofstream(JobFilePath(dir_, damaged.file_id), std::ios::app) << "not a record\n";

  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 2);
  ASSERT_TRUE(events_.WaitGone(ahead.file_id));
  ASSERT_TRUE(events_.WaitGone(damaged.file_id));
  {
    std::lock_guard lock(host_->mu);
    ASSERT_EQ(host_->restarts.size(), 2u);
  }
  EXPECT_TRUE(Put().empty());
  EXPECT_EQ(server_->completions, 0);
  EXPECT_TRUE(logs_->Has("upload begint opnieuw: jobbestand onvolledig"));
}

TEST_F(WorkerTest, TouchedFileFailsBeforeAnythingIsSent) {
  Manager& m = Start();
  queue::Header h = MakeJob("touched.txt", "same content");
  SetModified(h.path, 1700000000);
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
  EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kSourceChanged);
  EXPECT_EQ(ErrorOf(h.file_id).message, Message(core::Code::kSourceChanged));
  EXPECT_TRUE(server_->registered.empty());
  EXPECT_TRUE(server_->block_templates.empty());
  EXPECT_TRUE(WaitLog("upload mislukt"));
}

TEST_F(WorkerTest, MissingSourceFails) {
  Manager& m = Start();
  queue::Header h = MakeJob("gone.txt", "abc");
  std::filesystem::remove(h.path);
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
  EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kSourceMissing);
}

// A deleted file still reads through the open handle; the path is looked
// at before every block and part, so the upload stops within the sends in
// flight instead of running to completion. On Windows the file is moved
// away instead of removed (see ChangesAreNoticed of the local source).
TEST_F(WorkerTest, SourceGoneOrTouchedMidUploadStopsBeforeTheRest) {
  struct Case {
    std::string mode;
    bool remove;  // else the file gets another modification time
    core::Code code;
  };
  for (const Case& c : std::vector<Case>{{"blocks", true, core::Code::kSourceMissing},
                                         {"parts", true, core::Code::kSourceMissing},
                                         {"blocks", false, core::Code::kSourceChanged},
                                         {"parts", false, core::Code::kSourceChanged}}) {
    SCOPED_TRACE(c.mode + (c.remove ? " removed" : " touched"));
    server_->mode = c.mode;
    server_->blocks_per_part = 2;
    std::string content = Content(9 * 4 * kMiB + 1);  // 10 chunks, 5 parts
    queue::Header h = MakeJob(c.mode + ".bin", content);
    std::once_flag first;
    auto change = [&] {
      std::call_once(first, [&] {
        if (c.remove) {
#ifdef _WIN32
          std::filesystem::rename(FsPath(h.path), FsPath(h.path + ".moved"));
#else
          std::filesystem::remove(h.path);
#endif
        } else {
          SetModified(h.path, 1700000000);
        }
      });
      return Err{};
    };
    server_->on_put_block = [&](const Context&, int64_t, const std::string&) { return change(); };
    server_->on_put_part = [&](const Context&, int64_t, const std::string&) { return change(); };
    Manager& m = Start();
    ASSERT_TRUE(m.Add(h).has_value());
    ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
    EXPECT_EQ(ErrorOf(h.file_id).code, c.code);
    {
      std::lock_guard lock(server_->mu);
      // Only the puts that had passed their look before the change.
      EXPECT_LE(server_->blocks_put.size() + server_->parts_put.size(), static_cast<size_t>(kSends));
      EXPECT_EQ(server_->completions, 0);
    }
    manager_.reset();
    server_ = std::make_shared<FakeServer>();
  }
}

TEST_F(WorkerTest, PartsModeSkipsStoredPartsAndSendsPartsWhole) {
  server_->mode = "parts";
  server_->blocks_per_part = 4;
  std::string content = Content(7 * 4 * kMiB + 9);  // 8 chunks, 2 parts
  queue::Header h = MakeJob("parts.bin", content);
  auto sealed = SealAll(host_->key, h.file_id, content);
  Journal(h, sealed, {0, 1, 2, 3, 4, 5});
  for (int64_t i = 0; i < 6; ++i) server_->Store(h.file_id, i, sealed[i]);
  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 1);
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(server_->parts_put, std::vector<int64_t>{1});
  EXPECT_EQ(server_->url_requests, (std::vector<std::vector<int64_t>>{{1}}));
  ExpectStored(h.file_id, content);
}

TEST_F(WorkerTest, PartsModeWithAddressesInTheTicketAndInBatches) {
  server_->mode = "parts";
  server_->blocks_per_part = 2;
  server_->urls_in_ticket = 1;
  Manager& m = Start();
  std::string content = Content(5 * 4 * kMiB);  // 5 chunks, 3 parts
  queue::Header h = MakeJob("batch.bin", content);
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  ExpectStored(h.file_id, content);
  std::vector<int64_t> put = server_->parts_put;
  std::sort(put.begin(), put.end());
  EXPECT_EQ(put, (std::vector<int64_t>{0, 1, 2}));
  // Part 0 came with the ticket and is never asked for. Parts 1 and 2 are
  // sent at once, so either asks first: part 1 asks for itself and the part
  // after it in one request; part 2 asks for itself only, and part 1 then
  // finds part 2's address cached.
  using Requests = std::vector<std::vector<int64_t>>;
  const Requests batched = {{1, 2}}, two_first = {{2}, {1}};
  EXPECT_TRUE(server_->url_requests == batched || server_->url_requests == two_first)
      << ::testing::PrintToString(server_->url_requests);
}

// An address of the cache that is about to expire is renewed; an answer that
// leaves that part out must not make the old address good again. Part 0's
// address comes with the ticket, which expires within the two-minute margin.
TEST_F(WorkerTest, PartAddressLeftOutOfTheAnswerIsNotUsed) {
  struct Case {
    const char* name;
    int left_out;  // answers without part 0 (-1: all)
    JobState state;
    size_t url_requests;
    std::chrono::seconds renewed_expire_in = 1h;
  };
  for (const Case& c : {Case{"left out once", 1, JobState::kDone, 2},
                        // Every round renews in vain: the run gives up and waits.
                        Case{"always left out", -1, JobState::kWaiting, 4},
                        // The server's own new address is used, however short-lived.
                        Case{"renewed as short-lived", 0, JobState::kDone, 1, 60s}}) {
    SCOPED_TRACE(c.name);
    server_ = std::make_shared<FakeServer>();
    server_->mode = "parts";
    server_->blocks_per_part = 2;
    server_->urls_in_ticket = 1;
    server_->expires_in = 60s;
    server_->part_urls_expire_in = c.renewed_expire_in;
    server_->part_urls_left_out[0] = c.left_out;
    events_.Clear();
    Manager& m = Start();
    std::string content = Content(2 * 4 * kMiB);  // one part
    queue::Header h = MakeJob(std::string("left-out-") + std::to_string(c.left_out), content);
    ASSERT_TRUE(m.Add(h).has_value());
    ASSERT_TRUE(events_.WaitState(h.file_id, c.state));
    for (const std::string& url : server_->part_put_urls)
      EXPECT_EQ(url.find("from=ticket"), std::string::npos) << "sent to the expiring address " << url;
    EXPECT_EQ(server_->url_requests.size(), c.url_requests);
    if (c.state == JobState::kDone) {
      ExpectStored(h.file_id, content);
    } else {
      EXPECT_TRUE(server_->part_put_urls.empty());
      EXPECT_EQ(m.Job(h.file_id)->wait, core::WaitReason::kOffline);
    }
    manager_.reset();
  }
}

// The parts loop steps by blocksPerPart: a ticket whose parts do not fit the
// file (from whatever Uploader) fails the job at once, however often it is
// tried, instead of looping or asking for parts that do not exist.
TEST_F(WorkerTest, PartsTicketThatDoesNotFitTheFileFailsTheJob) {
  struct Case {
    const char* name;
    int64_t per_part;
    std::optional<int64_t> parts;
  };
  for (const Case& c : {Case{"no chunks per part", 0, {}}, Case{"negative", -3, {}}, Case{"too many", 9, {}},
                        Case{"parts count off", 2, 1}}) {
    SCOPED_TRACE(c.name);
    server_ = std::make_shared<FakeServer>();
    server_->mode = "parts";
    server_->blocks_per_part = c.per_part;
    server_->parts_override = c.parts;
    events_.Clear();
    Manager& m = Start();
    queue::Header h = MakeJob(std::string("ticket-") + c.name, Content(2 * 4 * kMiB + 1));  // 3 chunks
    ASSERT_TRUE(m.Add(h).has_value());
    ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
    EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kInternal);
    EXPECT_FALSE(ErrorOf(h.file_id).retryable);
    EXPECT_EQ(server_->registered.size(), 1u);
    EXPECT_TRUE(server_->url_requests.empty());
    EXPECT_TRUE(server_->part_put_urls.empty());
    EXPECT_EQ(server_->completions, 0);
    manager_.reset();
  }
}

TEST_F(WorkerTest, CompletionMissingAChunkResendsOnlyThatChunk) {
  struct Case {
    const char* mode;
    int64_t per_part;
    std::set<int64_t> resent;  // chunks or parts sent a second time
  };
  for (const Case& c : {Case{"blocks", 0, {3}}, Case{"parts", 2, {1}}}) {
    SCOPED_TRACE(c.mode);
    server_ = std::make_shared<FakeServer>();
    server_->mode = c.mode;
    server_->blocks_per_part = c.per_part;
    std::atomic<int> completes = 0;
    server_->on_complete = [&](const Context&, const std::string&) -> Err {
      if (completes++ > 0) return Err();
      // Storage lost chunk 3, and says so.
      std::lock_guard lock(server_->mu);
      for (auto& [id, f] : server_->files) f.stored.erase(3);
      return api::NewError(409, "incomplete", {3});
    };
    events_.Clear();
    Manager& m = Start();
    std::string content = Content(5 * 4 * kMiB + 1);
    queue::Header h = MakeJob(std::string("missing-") + c.mode, content);
    ASSERT_TRUE(m.Add(h).has_value());
    ASSERT_TRUE(events_.WaitGone(h.file_id));
    std::map<int64_t, int> counts;
    for (int64_t i : c.per_part ? server_->parts_put : server_->blocks_put) ++counts[i];
    std::set<int64_t> twice;
    for (auto [i, n] : counts)
      if (n > 1) twice.insert(i);
    EXPECT_EQ(twice, c.resent);
    EXPECT_EQ(completes.load(), 2);
    ExpectStored(h.file_id, content);
    manager_.reset();
  }
}

TEST_F(WorkerTest, ThirdFailingCompletionIsReturned) {
  std::atomic<int> completes = 0;
  server_->on_complete = [&](const Context&, const std::string&) -> Err {
    ++completes;
    return api::NewError(409, "size_mismatch");
  };
  Manager& m = Start();
  queue::Header h = MakeJob("never.bin", Content(kMiB));
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
  EXPECT_EQ(completes.load(), 3);
  EXPECT_EQ(server_->blocks_put.size(), 3u);  // size_mismatch sends everything again
  EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kUploadFailed);
  EXPECT_TRUE(ErrorOf(h.file_id).retryable);
  EXPECT_NE(ReadJobFile(h.file_id).find(R"({"state":"failed","code":"upload_failed"})"), std::string::npos);
}

TEST_F(WorkerTest, RefusedBlocksGetANewTicket) {
  for (int refusals : {2, 4}) {
    SCOPED_TRACE(refusals);
    server_ = std::make_shared<FakeServer>();
    std::atomic<int> left = refusals;
    server_->on_put_block = [&](const Context&, int64_t, const std::string&) -> Err {
      if (left-- > 0) return api::NewError(403, "upload_failed");
      return Err();
    };
    events_.Clear();
    Manager& m = Start();
    queue::Header h = MakeJob("refused" + std::to_string(refusals), "abc");
    ASSERT_TRUE(m.Add(h).has_value());
    if (refusals == 2) {
      ASSERT_TRUE(events_.WaitGone(h.file_id));
      EXPECT_EQ(server_->registered.size(), 3u);
      // Each retry went to the template of a new registration.
      EXPECT_EQ(server_->block_templates.size(), 3u);
      EXPECT_EQ(std::set<std::string>(server_->block_templates.begin(), server_->block_templates.end()).size(), 3u);
    } else {
      ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
      EXPECT_EQ(server_->block_templates.size(), 4u);
      EXPECT_EQ(server_->registered.size(), 4u);
      EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kUploadFailed);
      EXPECT_TRUE(ErrorOf(h.file_id).retryable);
    }
    manager_.reset();
  }
}

TEST_F(WorkerTest, StorageWithoutAnswerWaitsAndPersistentRefusalFails) {
  struct Case {
    int status;
    JobState state;
    size_t sends;
  };
  // A storage refusal with a status fails (retryable) after the retries; a
  // request without any answer waits for the connection.
  for (const Case& c :
       {Case{0, JobState::kWaiting, 6}, Case{503, JobState::kFailed, 6}, Case{400, JobState::kFailed, 1}}) {
    SCOPED_TRACE(c.status);
    server_ = std::make_shared<FakeServer>();
    server_->on_put_block = [&](const Context&, int64_t, const std::string&) -> Err {
      return api::NewError(c.status, "upload_failed");
    };
    events_.Clear();
    Manager& m = Start();
    queue::Header h = MakeJob("storage" + std::to_string(c.status), "abc");
    ASSERT_TRUE(m.Add(h).has_value());
    ASSERT_TRUE(events_.WaitState(h.file_id, c.state));
    EXPECT_EQ(server_->block_templates.size(), c.sends);
    if (c.state == JobState::kWaiting) {
      EXPECT_EQ(m.Job(h.file_id)->wait, core::WaitReason::kOffline);
    }
    manager_.reset();
  }
}

TEST_F(WorkerTest, TicketsAreReusedUntilTwoMinutesBeforeExpiry) {
  server_->expires_in = 60s;  // always within the margin: every block registers anew
  Manager& m = Start();
  queue::Header h = MakeJob("short.bin", Content(2 * 4 * kMiB + 1));
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(server_->registered.size(), 1u + 3u);
  manager_.reset();

  server_ = std::make_shared<FakeServer>();
  server_->expires_in = 1h;
  Manager& m2 = Start();
  h = MakeJob("long.bin", Content(2 * 4 * kMiB + 1));
  ASSERT_TRUE(m2.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(server_->registered.size(), 1u);
}

// A part whose buffers went back to the pool while it was sent is read and
// sealed again from the source when it must be sent again; a source that
// changed meanwhile no longer matches the journal.
TEST_F(WorkerTest, PartSentAgainIsSealedAgainFromTheSource) {
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "changed" : "same");
    server_->mode = "parts";
    server_->blocks_per_part = 2;
    server_->parts_put.clear();
    std::string content = Content(3 * 4 * kMiB + 5);  // 4 chunks, 2 parts
    queue::Header h = MakeJob(change ? "changed.bin" : "same.bin", content);
    std::atomic<int> part0_calls = 0;
    server_->on_put_part = [&](const Context&, int64_t part, const std::string&) -> Err {
      if (part != 0 || part0_calls++ != 0) return Err();
      if (change) {
        std::string other = content;
        other[10] ^= 1;
        std::fstream f(h.path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(other.data(), static_cast<std::streamsize>(other.size()));
      }
      return api::NewError(503, "upload_failed");
    };
    Manager& m = Start();
    ASSERT_TRUE(m.Add(h).has_value());
    if (change) {
      ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
      EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kSourceChanged);
      // The retry of part 0 stopped at its first chunk.
      EXPECT_EQ(part0_calls.load(), 1);
    } else {
      ASSERT_TRUE(events_.WaitGone(h.file_id));
      EXPECT_EQ(part0_calls.load(), 2);
      ExpectStored(h.file_id, content);
    }
    manager_.reset();
  }
}

TEST_F(WorkerTest, ClosedUploadGetsANewTicketAndMissingPartAFreshOne) {
  server_->mode = "parts";
  server_->blocks_per_part = 2;
  std::atomic<int> url_calls = 0;
  server_->on_part_urls = [&](const Context&, const std::vector<int64_t>&) -> Err {
    if (url_calls++ == 0) return api::NewError(409, "upload_closed");
    return Err();
  };
  // The first send of part 0 arrives but is answered 404: the fresh ticket
  // shows it stored, so it is not sent again.
  std::atomic<int> part_calls = 0;
  server_->on_put_part = [&](const Context&, int64_t part, const std::string&) -> Err {
    if (part == 0 && part_calls++ == 0) {
      auto sealed = SealAll(host_->key, server_->registered.back(), Content(2 * 4 * kMiB));
      server_->Store(server_->registered.back(), 0, sealed[0]);
      server_->Store(server_->registered.back(), 1, sealed[1]);
      return api::NewError(404, "upload_failed");
    }
    return Err();
  };
  Manager& m = Start();
  std::string content = Content(2 * 4 * kMiB);
  queue::Header h = MakeJob("closed.bin", content);
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  // One registration at the start, one after "upload_closed", one fresh after the 404.
  EXPECT_EQ(server_->registered.size(), 3u);
  EXPECT_TRUE(server_->parts_put.empty());
  ExpectStored(h.file_id, content);
}

TEST_F(WorkerTest, GoneBoxRemovesTheJobWithANotice) {
  server_->on_complete = [](const Context&, const std::string&) { return api::NewError(404, "not_found"); };
  Manager& m = Start();
  queue::Header h = MakeJob("orphan.bin", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(WaitGoneCalls(1));
  bool notice = false;
  for (const auto& e : events_.All()) {
    if (e.type == core::EventType::kJobGone) {
      EXPECT_FALSE(std::get<core::JobGone>(e.data).done);
    }
    if (e.type == core::EventType::kNotice) {
      const auto& n = std::get<core::Notice>(e.data);
      notice = n.code == core::Code::kBoxNotOpen && n.level == core::NoticeLevel::kWarning &&
               n.message == "Een upload is gestopt: het pakket bestaat niet meer of is niet meer open.";
    }
  }
  EXPECT_TRUE(notice);
  EXPECT_EQ(Gone(), (std::vector<std::pair<std::string, bool>>{{h.file_id, false}}));
  EXPECT_FALSE(JobFileExists(h.file_id));

  // A box key refused as gone does the same.
  host_->on_box_key = [](const std::string&) { return ErrBoxGone; };
  queue::Header h2 = MakeJob("orphan2.bin", "abc");
  ASSERT_TRUE(m.Add(h2).has_value());
  ASSERT_TRUE(events_.WaitGone(h2.file_id));
}

TEST_F(WorkerTest, UnusableBoxKey) {
  host_->key = Bytes(32, 0);  // all zero: refused by the key derivation
  Manager& m = Start();
  queue::Header h = MakeJob("key.bin", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kFailed));
  EXPECT_EQ(ErrorOf(h.file_id).code, core::Code::kKeyUnreadable);
  EXPECT_EQ(ErrorOf(h.file_id).message, "De sleutel van het pakket is onbruikbaar.");
}

}  // namespace
}  // namespace kavelo::queue::testing
