// The manager's state machine: scheduling, pause and resume, kicks, events,
// totals, loading and closing, over the fake server and host.
#include "queue/manager.h"

#include "queue/errors.h"
#include "queue/queue_test_fixture.h"

namespace kavelo::queue::testing {
namespace {

using core::JobState;
using core::WaitReason;

// A host that holds every run at OpenSource until the job's gate opens.
struct Gates {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;
  std::map<std::string, std::shared_ptr<Gate>> gates;

  std::shared_ptr<Gate> For(const std::string& id) {
    std::lock_guard lock(mu);
    auto& g = gates[id];
    if (!g) g = std::make_shared<Gate>();
    return g;
  }
  void Arrive(const queue::Header& h) {
    auto g = For(h.file_id);
    {
      std::lock_guard lock(mu);
      started.push_back(h.file_id);
      cv.notify_all();
    }
    g->WaitIgnoringContext();
  }
  bool WaitStarted(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return started.size() >= n; });
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu);
    return started;
  }
};

TEST_F(QueueTest, RunsTheThreeOldestAndStartsTheNextWhenOneFinishes) {
  Gates gates;
  host_->on_open = [&](const Context&, const queue::Header& h) { gates.Arrive(h); };
  std::vector<queue::Header> hs;
  for (int i = 0; i < 5; ++i) hs.push_back(MakeJob("f" + std::to_string(i), "data", i * 10));
  // Written newest first, so that directory order and queue order differ.
  for (int i = 4; i >= 0; --i) ASSERT_TRUE(CreateJobFile(dir_, hs[i]).has_value());
  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 5);

  ASSERT_TRUE(gates.WaitStarted(3));
  auto started = gates.Started();
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()),
            (std::set<std::string>{hs[0].file_id, hs[1].file_id, hs[2].file_id}));
  auto jobs = m.Jobs();
  ASSERT_EQ(jobs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(jobs[i].id, hs[i].file_id);

  gates.For(hs[1].file_id)->Open();
  ASSERT_TRUE(events_.WaitGone(hs[1].file_id));
  ASSERT_TRUE(gates.WaitStarted(4));
  EXPECT_EQ(gates.Started()[3], hs[3].file_id);
  for (auto& h : hs) gates.For(h.file_id)->Open();
  for (auto& h : hs) ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(m.Len(), 0u);
  EXPECT_TRUE(WaitGoneCalls(5));
}

TEST_F(QueueTest, EqualTimesRunInOrderOfFileIdentifier) {
  Gates gates;
  host_->on_open = [&](const Context&, const queue::Header& h) { gates.Arrive(h); };
  std::vector<queue::Header> hs;
  for (int i = 0; i < 4; ++i) hs.push_back(MakeJob("same" + std::to_string(i), "x", 0));
  for (auto& h : hs) ASSERT_TRUE(CreateJobFile(dir_, h).has_value());
  std::sort(hs.begin(), hs.end(), [](auto& a, auto& b) { return a.file_id < b.file_id; });
  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 4);
  ASSERT_TRUE(gates.WaitStarted(3));
  auto started = gates.Started();
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()),
            (std::set<std::string>{hs[0].file_id, hs[1].file_id, hs[2].file_id}));
  auto jobs = m.Jobs();
  for (size_t i = 0; i < hs.size(); ++i) EXPECT_EQ(jobs[i].id, hs[i].file_id);
  for (auto& h : hs) gates.For(h.file_id)->Open();
  for (auto& h : hs) ASSERT_TRUE(events_.WaitGone(h.file_id));
}

TEST_F(QueueTest, AddRefusesDuplicatesInvalidHeadersAndAfterClose) {
  Manager& m = Start();
  queue::Header h = MakeJob("a", "abc");
  h.v = 0;  // set to 1 by Add
  Gate hold;
  host_->on_open = [&](const Context&, const queue::Header&) { hold.WaitIgnoringContext(); };
  auto added = m.Add(h);
  ASSERT_TRUE(added.has_value()) << added.error().Text();
  EXPECT_EQ(added->state, JobState::kQueued);
  EXPECT_EQ(m.Add(h).error(), ErrJobExists);
  queue::Header bad = MakeJob("b", "abc");
  bad.path = "relative";
  EXPECT_EQ(m.Add(bad).error(), ErrInvalidJob);
  EXPECT_EQ(m.Header(h.file_id)->v, 1);
  EXPECT_EQ(m.BoxJobs(kBox), std::vector<std::string>{h.file_id});
  hold.Open();
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  m.Close(Context::Background());
  EXPECT_EQ(m.Add(MakeJob("c", "abc")).error(), ErrClosed);
  EXPECT_EQ(m.Load(kServer, kAccount).error(), ErrClosed);
}

TEST_F(QueueTest, PauseResumeAndTheirRecords) {
  Manager& m = Start();
  // A job that fails: its file changes after the header was made.
  queue::Header failing = MakeJob("changed", "v1");
  std::ofstream(failing.path, std::ios::binary) << "v2 longer";
  ASSERT_TRUE(m.Add(failing).has_value());
  ASSERT_TRUE(events_.WaitState(failing.file_id, JobState::kFailed));
  std::string before = ReadJobFile(failing.file_id);
  EXPECT_NE(before.find(R"({"state":"failed","code":"source_changed"})"), std::string::npos);
  EXPECT_TRUE(server_->registered.empty());  // nothing was sent

  EXPECT_TRUE(m.Pause(failing.file_id));
  EXPECT_EQ(ReadJobFile(failing.file_id), before);
  EXPECT_EQ(m.Job(failing.file_id)->state, JobState::kFailed);
  EXPECT_FALSE(m.Pause("00000000-0000-4000-8000-000000000000"));

  // A held job: Resume of a queued job changes nothing; Pause journals.
  Gate hold;
  host_->on_open = [&](const Context&, const queue::Header& h) {
    if (h.name == "held") hold.WaitIgnoringContext();
  };
  queue::Header held = MakeJob("held", "abc");
  ASSERT_TRUE(m.Add(held).has_value());
  std::string held_before = ReadJobFile(held.file_id);
  EXPECT_TRUE(m.Resume(held.file_id));
  EXPECT_EQ(ReadJobFile(held.file_id), held_before);
  EXPECT_TRUE(m.Pause(held.file_id));
  EXPECT_EQ(m.Job(held.file_id)->state, JobState::kPaused);
  EXPECT_EQ(ReadJobFile(held.file_id), held_before + "{\"state\":\"paused\"}\n");
  hold.Open();  // the stopped run ends without changing the paused job

  // ResumeAll resumes the paused job only.
  m.ResumeAll();
  EXPECT_EQ(m.Job(failing.file_id)->state, JobState::kFailed);
  ASSERT_TRUE(events_.WaitGone(held.file_id));
  // ...and leaves the failed job's file as it was: no "queued" record.
  EXPECT_EQ(ReadJobFile(failing.file_id), before);

  // Resume of the failed job journals "queued" (the file is fixed meanwhile).
  std::ofstream(failing.path, std::ios::binary | std::ios::trunc) << "v1";
  EXPECT_TRUE(m.Resume(failing.file_id));
  EXPECT_NE(ReadJobFile(failing.file_id).find(R"({"state":"queued"})"), std::string::npos);
  // The touched file still fails as changed: its modification time moved.
  // Polled outside the event log's lock: the manager emits while it holds its own.
  for (int i = 0; i < 1000 && m.Job(failing.file_id)->state != JobState::kFailed; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(m.Job(failing.file_id)->state, JobState::kFailed);
}

TEST_F(QueueTest, PausedRunSettlesToNothing) {
  Gate in_put;
  server_->on_put_block = [&](const Context& ctx, int64_t, const std::string&) -> Err {
    in_put.Open();
    Gate never;
    return never.Wait(ctx);
  };
  Manager& m = Start();
  queue::Header h = MakeJob("big", Content(6 * kMiB));
  ASSERT_TRUE(m.Add(h).has_value());
  in_put.WaitIgnoringContext();
  EXPECT_TRUE(m.Pause(h.file_id));
  m.Close(Context::Background());  // waits for the stopped run to end
  EXPECT_EQ(m.Job(h.file_id)->state, JobState::kPaused);
  std::string content = ReadJobFile(h.file_id);
  EXPECT_TRUE(content.ends_with("{\"state\":\"paused\"}\n")) << content;
  EXPECT_TRUE(server_->blocks_put.empty());
}

TEST_F(QueueTest, WaitingForTheConnectionAndKicks) {
  // Storage never answers: the job waits for "offline".
  server_->on_register = [](const Context&, const std::string&) { return api::NewError(0, "network"); };
  Manager& m = Start();
  queue::Header h = MakeJob("a", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kWaiting));
  EXPECT_EQ(m.Job(h.file_id)->wait, WaitReason::kOffline);
  EXPECT_EQ(server_->registered.size(), 0u);
  EXPECT_EQ(m.Totals().waiting, 1);

  m.Kick({WaitReason::kSignin});
  EXPECT_EQ(m.Job(h.file_id)->state, JobState::kWaiting);

  server_->on_register = nullptr;
  m.Kick({WaitReason::kOffline});
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  ExpectStored(h.file_id, "abc");
}

TEST_F(QueueTest, AutomaticRetryKicksOfflineJobs) {
  std::atomic<bool> online = false;
  host_->on_box_key = [&](const std::string&) -> Err {
    if (!online) return core::NewError(core::Code::kOffline, "offline", true);
    return Err();
  };
  Config c = BaseConfig();
  c.retry_interval = 20ms;
  Manager& m = Start(c);
  queue::Header h = MakeJob("a", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kWaiting));
  online = true;  // only the automatic kick can start it again
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(events_.States(h.file_id).back(), JobState::kDone);
}

TEST_F(QueueTest, SignInWaitIsRequeuedByItsKick) {
  server_->on_register = [](const Context&, const std::string&) { return api::NewError(401, "http_401"); };
  Manager& m = Start();
  queue::Header h = MakeJob("a", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitState(h.file_id, JobState::kWaiting));
  EXPECT_EQ(m.Job(h.file_id)->wait, WaitReason::kSignin);
  EXPECT_EQ(server_->registered.size(), 0u);
  m.Kick({WaitReason::kOffline});
  EXPECT_EQ(m.Job(h.file_id)->state, JobState::kWaiting);
  server_->on_register = nullptr;
  m.Kick({WaitReason::kSignin});
  ASSERT_TRUE(events_.WaitGone(h.file_id));
}

TEST_F(QueueTest, KickDuringARunRequeuesAtOnce) {
  Gate kicked, in_call;
  std::atomic<int> calls = 0;
  server_->on_register = [&](const Context&, const std::string&) -> Err {
    int n = ++calls;
    if (n == 1) {
      in_call.Open();
      kicked.WaitIgnoringContext();
    }
    if (n <= 6) return api::NewError(0, "network");
    return Err();
  };
  Manager& m = Start();
  queue::Header h = MakeJob("a", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  in_call.WaitIgnoringContext();
  m.Kick();
  kicked.Open();
  // No automatic retry comes within the hour: only the requeue can finish it.
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  auto states = events_.States(h.file_id);
  EXPECT_EQ(std::find(states.begin(), states.end(), JobState::kWaiting), states.end());
}

// A run that sleeps out an hour-long back-off tries again as soon as the
// queue is kicked (the engine does so when the server answers again) or a
// waiting job is resumed ("Nu proberen"); nothing else can end that sleep
// within the test.
TEST_F(QueueTest, KickOrResumeOfAWaitingJobEndsABackOff) {
  for (const bool by_resume : {false, true}) {
    SCOPED_TRACE(by_resume ? "resume of a waiting job" : "kick");
    server_ = std::make_shared<FakeServer>();
    std::atomic<int> calls = 0;
    server_->on_register = [&](const Context&, const std::string&) -> Err {
      if (++calls == 1) return api::NewError(0, "network");
      return Err();
    };
    const std::string other_box = "0c9d8e7f-6a5b-4c3d-9e2f-1a2b3c4d5e6f";
    host_->on_box_key = [&](const std::string& box_id) -> Err {
      if (box_id == other_box) return core::NewError(core::Code::kOffline, "offline", true);
      return Err();
    };
    Config c = BaseConfig();
    c.backoff = 1h;
    c.max_backoff = 1h;
    Manager& m = Start(c);
    queue::Header sleeper = MakeJob("sleeper", "abc");
    queue::Header waiter = MakeJob("waiter", "def", 1);
    waiter.box_id = other_box;
    ASSERT_TRUE(m.Add(sleeper).has_value());
    ASSERT_TRUE(m.Add(waiter).has_value());
    ASSERT_TRUE(events_.WaitState(waiter.file_id, JobState::kWaiting));
    // The wake may come before the sleep begins; it is given until the
    // sleeper is done.
    bool done = false;
    for (int i = 0; i < 2000 && !done; ++i) {
      if (by_resume) {
        if (m.Job(waiter.file_id)->state == JobState::kWaiting) m.Resume(waiter.file_id);
      } else {
        m.Kick({WaitReason::kOffline});
      }
      done = !m.Job(sleeper.file_id).has_value();
      if (!done) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(calls.load(), 2);
    manager_.reset();
    host_->on_box_key = nullptr;
  }
}

TEST_F(QueueTest, JobEventsAreThrottledButStateChangesAreNot) {
  // A clock that never moves: progress events within 250 ms of the last
  // event are dropped, state changes are always sent.
  Time frozen = SystemNow();
  Config c = BaseConfig();
  c.now = [frozen] { return frozen; };
  Manager& m = Start(c);
  queue::Header h = MakeJob("a", Content(5 * kMiB + 3));
  ASSERT_TRUE(m.Add(h).has_value());
  ASSERT_TRUE(events_.WaitGone(h.file_id));
  EXPECT_EQ(events_.States(h.file_id),
            (std::vector<JobState>{JobState::kQueued, JobState::kUploading, JobState::kFinishing, JobState::kDone}));
  manager_.reset();

  // A clock that moves 300 ms per reading: every confirmation is sent.
  events_.Clear();
  std::atomic<int64_t> ticks = 0;
  c.now = [&ticks, frozen] { return frozen + std::chrono::milliseconds(300) * ticks++; };
  Manager& m2 = Start(c);
  auto stop = StopManagerFirst();
  queue::Header h2 = MakeJob("b", Content(5 * kMiB + 3));
  ASSERT_TRUE(m2.Add(h2).has_value());
  ASSERT_TRUE(events_.WaitGone(h2.file_id));
  auto states = events_.States(h2.file_id);
  EXPECT_EQ(std::count(states.begin(), states.end(), JobState::kUploading), 3);  // the phase and two chunks
  std::vector<int64_t> sent;
  for (const auto& e : events_.All())
    if (e.type == core::EventType::kJob && std::get<core::Job>(e.data).id == h2.file_id)
      sent.push_back(std::get<core::Job>(e.data).sent_bytes);
  EXPECT_EQ(sent.back(), h2.size);
}

TEST_F(QueueTest, TotalsCountStatesAndLeaveFailedBytesOut) {
  Gate hold;
  host_->on_open = [&](const Context&, const queue::Header& h) {
    if (h.name == "queued") hold.WaitIgnoringContext();
  };
  Manager& m = Start();
  queue::Header failing = MakeJob("failed", std::string(10, 'x'));
  std::ofstream(failing.path, std::ios::binary | std::ios::app) << "more";
  ASSERT_TRUE(m.Add(failing).has_value());
  ASSERT_TRUE(events_.WaitState(failing.file_id, JobState::kFailed));
  queue::Header queued = MakeJob("queued", std::string(20, 'y'));
  ASSERT_TRUE(m.Add(queued).has_value());
  core::Totals t = m.Totals();
  EXPECT_EQ(t.failed, 1);
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.total_bytes, 20);
  EXPECT_EQ(t.sent_bytes, 0);
  // Totals events are sent at most every 500 ms and reflect the last change.
  ASSERT_TRUE(events_.WaitFor([](const auto& ev) {
    for (auto it = ev.rbegin(); it != ev.rend(); ++it)
      if (it->type == core::EventType::kTotals)
        return std::get<core::Totals>(it->data).active == 1 && std::get<core::Totals>(it->data).failed == 1;
    return false;
  }));
  hold.Open();
  ASSERT_TRUE(events_.WaitGone(queued.file_id));
}

TEST_F(QueueTest, RateWindows) {
  Time start = SystemNow();
  std::atomic<int64_t> offset_ms = 0;
  Config c = BaseConfig();
  c.now = [&] { return start + std::chrono::milliseconds(offset_ms.load()); };
  Gate hold;
  host_->on_open = [&](const Context&, const queue::Header& h) {
    if (h.name == "held") hold.WaitIgnoringContext();
  };
  Manager& m = Start(c);
  auto stop = StopManagerFirst();
  EXPECT_EQ(m.Totals().bytes_per_second, 0);  // opens the first window
  queue::Header held = MakeJob("held", "abc");
  ASSERT_TRUE(m.Add(held).has_value());  // keeps one job active
  queue::Header moving = MakeJob("moving", Content(8 * kMiB));
  ASSERT_TRUE(m.Add(moving).has_value());
  ASSERT_TRUE(events_.WaitGone(moving.file_id));
  offset_ms = 2000;
  EXPECT_EQ(m.Totals().bytes_per_second, 4 * kMiB);
  // Within the next second the rate stays as it was.
  offset_ms = 2500;
  EXPECT_EQ(m.Totals().bytes_per_second, 4 * kMiB);
  // After 12 s without a computation the window is stale: rate 0.
  queue::Header more = MakeJob("more", Content(4 * kMiB));
  ASSERT_TRUE(m.Add(more).has_value());
  ASSERT_TRUE(events_.WaitGone(more.file_id));
  offset_ms = 2000 + 12000;
  EXPECT_EQ(m.Totals().bytes_per_second, 0);
  hold.Open();
}

// A job paused after two of its three chunks went out shows that progress
// after a restart, before anything has been checked against storage.
TEST_F(QueueTest, LoadShowsTheJournalsProgress) {
  const int64_t size = 2 * kavelocrypto::kChunkSize + 1000;
  queue::Header paused = MakeJob("paused", std::string(static_cast<size_t>(size), 'p'));
  ASSERT_TRUE(CreateJobFile(dir_, paused).has_value());
  {
    auto f = OpenJobFile(dir_, paused.file_id);
    ASSERT_TRUE(f.has_value());
    const std::string fp(32, 'a');
    ASSERT_FALSE((*f)->Append(0, fp, "", ""));
    ASSERT_FALSE((*f)->Append(2, fp, "", ""));
    ASSERT_FALSE((*f)->Append(std::nullopt, "", "paused", ""));
  }
  Manager& m = Start();
  ASSERT_EQ(m.Load(kServer, kAccount).value_or(-1), 0);
  auto j = m.Job(paused.file_id);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->state, JobState::kPaused);
  EXPECT_EQ(j->sent_bytes, kavelocrypto::kChunkSize + 1000);
  EXPECT_EQ(m.Totals().sent_bytes, kavelocrypto::kChunkSize + 1000);
}

TEST_F(QueueTest, LoadKeepsOnlyThisServerAndAccount) {
  queue::Header mine = MakeJob("mine", "abc");
  queue::Header other = MakeJob("other", "abc");
  other.account = "tenant/bob@example.org";
  queue::Header paused = MakeJob("paused", "abc", 5);
  queue::Header failed = MakeJob("failed", "abc", 6);
  for (auto* h : {&mine, &other, &paused, &failed}) ASSERT_TRUE(CreateJobFile(dir_, *h).has_value());
  {
    auto f = OpenJobFile(dir_, paused.file_id);
    ASSERT_FALSE((*f)->Append(std::nullopt, "", "paused", ""));
    f = OpenJobFile(dir_, failed.file_id);
    ASSERT_FALSE((*f)->Append(std::nullopt, "", "failed", "source_unreadable"));
  }
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ + "/11111111-1111-4111-8111-111111111111.job") << "broken";
  std::string other_before = ReadJobFile(other.file_id);

  Gate hold;
  host_->on_open = [&](const Context& ctx, const queue::Header&) { hold.Wait(ctx).Ignore(); };
  Manager& m = Start();
  auto stop = StopManagerFirst();
  auto n = m.Load(kServer, "tenant/carol@example.org");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(m.Len(), 0u);
  n = m.Load(kServer, kAccount);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(m.Len(), 3u);
  EXPECT_FALSE(m.Job(other.file_id));
  EXPECT_EQ(m.Job(paused.file_id)->state, JobState::kPaused);
  auto f = m.Job(failed.file_id);
  EXPECT_EQ(f->state, JobState::kFailed);
  ASSERT_TRUE(f->error);
  EXPECT_EQ(f->error->code, core::Code::kSourceUnreadable);
  EXPECT_EQ(f->error->message, "Het bestand kan niet worden gelezen.");
  EXPECT_TRUE(f->error->retryable);
  EXPECT_TRUE(logs_->Has("onleesbaar jobbestand overgeslagen"));

  m.Unload();
  EXPECT_EQ(m.Len(), 0u);
  EXPECT_TRUE(JobFileExists(mine.file_id));
  EXPECT_EQ(ReadJobFile(other.file_id), other_before);
  int gone = 0;
  for (const auto& e : events_.All()) gone += e.type == core::EventType::kJobGone ? 1 : 0;
  EXPECT_EQ(gone, 3);
  hold.Open();
}

TEST_F(QueueTest, CloseStopsRunsOrGivesUpWithItsContext) {
  // A run that stops when its context ends.
  Gate in_put;
  server_->on_put_block = [&](const Context& ctx, int64_t, const std::string&) -> Err {
    in_put.Open();
    Gate never;
    return never.Wait(ctx);
  };
  Manager& m = Start();
  queue::Header polite = MakeJob("polite", Content(kMiB));
  ASSERT_TRUE(m.Add(polite).has_value());
  in_put.WaitIgnoringContext();
  m.Close(Context::Background());
  EXPECT_EQ(m.Add(MakeJob("late", "abc")).error(), ErrClosed);
  EXPECT_EQ(m.Job(polite.file_id)->state, JobState::kUploading);  // a cancelled run changes nothing
  EXPECT_TRUE(JobFileExists(polite.file_id));

  // A run that does not stop: Close gives up when its own context ends.
  Gate arrived, released;
  host_->on_open = [&](const Context&, const queue::Header&) {
    arrived.Open();
    released.WaitIgnoringContext();
  };
  Manager& m2 = Start();
  auto stop = StopManagerFirst();
  ASSERT_TRUE(m2.Add(MakeJob("stubborn", "abc")).has_value());
  arrived.WaitIgnoringContext();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  m2.Close(ctx);
  EXPECT_EQ(m2.Add(MakeJob("late2", "abc")).error(), ErrClosed);
  released.Open();  // the manager's destructor (at `stop`) waits for the run
  cancel();
}

TEST_F(QueueTest, RemoveDeletesTheFileAndCallsGone) {
  Gate hold;
  host_->on_open = [&](const Context&, const queue::Header&) { hold.WaitIgnoringContext(); };
  Manager& m = Start();
  auto stop = StopManagerFirst();
  queue::Header h = MakeJob("a", "abc");
  ASSERT_TRUE(m.Add(h).has_value());
  EXPECT_TRUE(m.Remove(h.file_id));
  EXPECT_FALSE(m.Remove(h.file_id));
  EXPECT_FALSE(JobFileExists(h.file_id));
  EXPECT_EQ(Gone(), (std::vector<std::pair<std::string, bool>>{{h.file_id, false}}));
  hold.Open();
}

}  // namespace
}  // namespace kavelo::queue::testing
