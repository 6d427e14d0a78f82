#include "queue/manager.h"

#include <algorithm>

#include "crypto/chunk.h"
#include "queue/errors.h"
#include "queue/manager_impl.h"

namespace kavelo::queue {

using core::EventType;
using core::JobState;
using core::WaitReason;
using namespace std::chrono_literals;

namespace {

constexpr Duration kJobEventGap = 250ms;
constexpr Duration kTotalsGap = 500ms;

bool QueueOrder(const JobPtr& a, const JobPtr& b) {
  if (a->h.added_at != b->h.added_at) return a->h.added_at < b->h.added_at;
  return a->h.file_id < b->h.file_id;
}

Config WithDefaults(Config c) {
  if (!c.now) c.now = SystemNow;
  if (c.backoff <= Duration::zero()) c.backoff = 500ms;
  if (c.max_backoff <= Duration::zero()) c.max_backoff = 30s;
  if (c.retry_interval <= Duration::zero()) c.retry_interval = 30s;
  return c;
}

}  // namespace

int64_t ChunkLength(int64_t size, int64_t index) {
  int64_t n = size - index * kavelocrypto::kChunkSize;
  return std::clamp<int64_t>(n, 0, kavelocrypto::kChunkSize);
}

int64_t ByteCount(int64_t size, const std::set<int64_t>& chunks) {
  int64_t total = 0;
  for (int64_t i : chunks) total += ChunkLength(size, i);
  return total;
}

Manager::Impl::Impl(Config c)
    : cfg(WithDefaults(std::move(c))),
      timing{cfg.backoff, cfg.max_backoff, {}},
      root(Context::Background()),
      block_space(kBlockBuffers, kavelocrypto::kMaxSealedChunkSize),
      sends(kSends, 0),
      part_space(kPartChunks, kavelocrypto::kMaxSealedChunkSize) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  root = ctx;
  cancel_root = cancel;
  timing.sleep = [this](const Context& c, Duration d) { return Nap(c, d); };
}

void Manager::Impl::WakeSleepers() {
  std::lock_guard lock(wake_mu);
  ++wakes;
  wake_cv.notify_all();
}

Err Manager::Impl::Nap(const Context& ctx, Duration d) {
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(wake_mu);
    wake_cv.notify_all();
  });
  std::unique_lock lock(wake_mu);
  const uint64_t seen = wakes;
  wake_cv.wait_for(lock, d, [&] { return wakes != seen || ctx.Done(); });
  return ctx.Err();
}

std::unique_ptr<Manager> Manager::New(Config cfg) {
  auto impl = std::make_shared<Impl>(std::move(cfg));
  impl->StartRetryTask();
  return std::unique_ptr<Manager>(new Manager(std::move(impl)));
}

Manager::~Manager() {
  Close(Context::Background());
  // Even after a Close that gave up waiting: no task may outlive the
  // callbacks and services it was given, and no thread the manager (a
  // thread's own clean-up, OpenSSL's among it, runs before it is joined).
  impl_->wg.Wait(Context::Background());
  std::lock_guard lock(impl_->mu);
  impl_->threads.Wait();
}

// The manager outlives every thread: its destructor joins them all.
void Manager::Impl::GoLocked(std::function<void()> task) {
  wg.Add();
  threads.Go([this, task = std::move(task)] {
    task();
    wg.Done();
  });
}

void Manager::Impl::StartRetryTask() {
  std::lock_guard lock(mu);
  GoLocked([this] {
    while (!root.WaitFor(cfg.retry_interval)) {
      std::lock_guard lock(mu);
      KickLocked({WaitReason::kOffline});
    }
  });
}

void Manager::Impl::KickLocked(const std::vector<WaitReason>& reasons) {
  ++kicks;
  WakeSleepers();
  for (const JobPtr& j : OrderedLocked()) {
    if (j->state != JobState::kWaiting) continue;
    if (reasons.empty() || std::find(reasons.begin(), reasons.end(), j->wait) != reasons.end()) ResumeLocked(*j);
  }
  ScheduleLocked();
}

// ---- events -------------------------------------------------------------

std::vector<JobPtr> Manager::Impl::OrderedLocked() const {
  std::vector<JobPtr> out;
  out.reserve(jobs.size());
  for (const auto& [id, j] : jobs) out.push_back(j);
  std::sort(out.begin(), out.end(), QueueOrder);
  return out;
}

core::Job Manager::Impl::RecordLocked(const JobEntry& j) const {
  core::Job r;
  r.id = j.h.file_id;
  r.box_id = j.h.box_id;
  r.name = j.h.name;
  r.size = j.h.size;
  r.sent_bytes = j.sent_bytes;
  r.source = j.h.origin;
  r.path = j.h.path;
  r.state = j.state;
  r.wait = j.wait;
  r.error = core::Outward(j.err);
  r.added_at = j.h.added_at;
  return r;
}

void Manager::Impl::EmitLocked(EventType type, core::EventData data) {
  if (!cfg.emit) return;
  core::Event e;
  e.type = type;
  e.time = cfg.now();
  e.data = std::move(data);
  cfg.emit(e);
}

void Manager::Impl::EmitJobLocked(JobEntry& j, bool force) {
  Time now = cfg.now();
  if (force || !j.last_emit || now - *j.last_emit >= kJobEventGap) {
    j.last_emit = now;
    EmitLocked(EventType::kJob, RecordLocked(j));
  }
  TotalsSoonLocked();
}

void Manager::Impl::TotalsSoonLocked() {
  if (totals_pending || closed) return;
  Duration wait = Duration::zero();
  if (totals_at) wait = kTotalsGap - (cfg.now() - *totals_at);
  if (wait <= Duration::zero()) {
    totals_at = cfg.now();
    EmitLocked(EventType::kTotals, TotalsLocked());
    return;
  }
  totals_pending = true;
  GoLocked([this, wait] {
    root.WaitFor(wait);
    std::lock_guard lock(mu);
    totals_pending = false;
    if (!closed) {
      totals_at = cfg.now();
      EmitLocked(EventType::kTotals, TotalsLocked());
    }
  });
}

core::Totals Manager::Impl::TotalsLocked() {
  core::Totals t;
  for (const auto& [id, j] : jobs) {
    switch (j->state) {
      case JobState::kQueued:
      case JobState::kVerifying:
      case JobState::kUploading:
      case JobState::kFinishing:
        ++t.active;
        break;
      case JobState::kWaiting:
        ++t.waiting;
        break;
      case JobState::kPaused:
        ++t.paused;
        break;
      case JobState::kFailed:
        ++t.failed;
        break;
      case JobState::kDone:
        break;
    }
    if (j->state != JobState::kFailed) {
      t.sent_bytes += j->sent_bytes;
      t.total_bytes += j->h.size;
    }
  }
  Time now = cfg.now();
  if (!rate_at || now - *rate_at >= 1s) {
    if (rate_at && now - *rate_at < 10s) {
      double secs = std::chrono::duration<double>(now - *rate_at).count();
      rate = static_cast<int64_t>(static_cast<double>(rate_bytes) / secs);
    } else {
      rate = 0;
    }
    rate_at = now;
    rate_bytes = 0;
  }
  t.bytes_per_second = t.active > 0 ? rate : 0;
  return t;
}

// ---- scheduling ---------------------------------------------------------

void Manager::Impl::ScheduleLocked() {
  if (closed) return;
  int running = 0;
  for (const auto& [id, j] : jobs) running += j->running ? 1 : 0;
  if (running >= kMaxRunning) return;
  for (const JobPtr& j : OrderedLocked()) {
    if (running >= kMaxRunning) break;
    if (j->state == JobState::kQueued && !j->running) {
      StartLocked(j);
      ++running;
    }
  }
}

void Manager::Impl::StartLocked(const JobPtr& j) {
  uint64_t gen = ++j->gen;
  auto [ctx, cancel] = WithCancel(root);
  std::shared_ptr<Signal> previous = j->done;
  auto done = std::make_shared<Signal>();
  j->done = done;
  j->cancel = cancel;
  j->running = true;
  j->kick_seen = kicks;
  GoLocked([this, j, gen, ctx, cancel, previous, done] {
    // Two runs of one job never overlap.
    if (previous) previous->Wait();
    Err err = Upload(ctx, j, gen);
    Settle(j, gen, err, ctx.Done());
    cancel();
    done->Set();
  });
}

void Manager::Impl::StopRunLocked(JobEntry& j) {
  ++j.gen;
  if (j.cancel) j.cancel();
  j.running = false;
}

void Manager::Impl::AppendState(JobEntry& j, std::string_view state, std::string_view code) {
  if (Err err = j.file->Append(std::nullopt, "", state, code)) {
    cfg.logger.Warn("jobbestand niet bij te werken", {{"fileId", j.h.file_id}, {"err", err}});
  }
}

void Manager::Impl::PauseLocked(JobEntry& j) {
  if (j.state == JobState::kPaused || j.state == JobState::kFailed || j.state == JobState::kDone) return;
  StopRunLocked(j);
  j.state = JobState::kPaused;
  j.wait = WaitReason::kNone;
  j.err = {};
  AppendState(j, "paused", "");
  EmitJobLocked(j, true);
}

void Manager::Impl::ResumeLocked(JobEntry& j) {
  if (j.state == JobState::kPaused || j.state == JobState::kFailed) {
    AppendState(j, "queued", "");
  } else if (j.state != JobState::kWaiting) {
    return;
  }
  j.state = JobState::kQueued;
  j.wait = WaitReason::kNone;
  j.err = {};
  EmitJobLocked(j, true);
}

void Manager::Impl::RemoveLocked(const JobPtr& j, bool completed) {
  StopRunLocked(*j);
  jobs.erase(j->h.file_id);
  j->file->Close().Ignore();  // the file is deleted next; a second close is harmless
  if (Err err = RemoveJobFile(cfg.dir, j->h.file_id)) {
    cfg.logger.Warn("jobbestand niet te verwijderen", {{"fileId", j->h.file_id}, {"err", err}});
  }
  EmitLocked(EventType::kJobGone, core::JobGone{j->h.file_id, j->h.box_id, completed});
  TotalsSoonLocked();
}

// ---- public operations --------------------------------------------------

Result<int> Manager::Load(const std::string& server, const std::string& account) {
  Impl& m = *impl_;
  DirJobs dir = TRY(LoadDir(m.cfg.dir));
  for (const std::string& name : dir.unusable)
    m.cfg.logger.Warn("onleesbaar jobbestand overgeslagen", {{"bestand", name}});
  std::lock_guard lock(m.mu);
  if (m.closed) return ErrClosed;
  m.server = server;
  m.account = account;
  int queued = 0;
  for (Loaded& l : dir.jobs) {
    const queue::Header& h = l.header;
    if (h.server != server || h.account != account || m.jobs.contains(h.file_id)) continue;
    auto file = OpenJobFile(m.cfg.dir, h.file_id);
    if (!file) {
      m.cfg.logger.Warn("jobbestand niet te openen", {{"fileId", h.file_id}, {"err", file.error()}});
      continue;
    }
    auto j = std::make_shared<JobEntry>();
    j->h = h;
    j->file = std::move(*file);
    j->sent = std::move(l.sent);
    // The journal's chunks are what was sent before the restart: shown as
    // the job's progress ("Gepauzeerd op 66%", not 0%) until the check
    // against storage says how much of it storage still holds.
    for (const auto& [index, fingerprint] : j->sent) j->sent_bytes += ChunkLength(h.size, index);
    j->resumed = true;
    j->damaged = l.damaged;
    if (l.state == "failed") {
      j->state = JobState::kFailed;
      j->err = FailedFromJournal(l.code);
    } else if (l.state == "paused") {
      j->state = JobState::kPaused;
    } else {
      j->state = JobState::kQueued;
      ++queued;
    }
    m.jobs[h.file_id] = j;
    m.EmitJobLocked(*j, true);
  }
  m.ScheduleLocked();
  return queued;
}

void Manager::Unload() {
  Impl& m = *impl_;
  std::vector<JobPtr> dropped;
  std::vector<std::shared_ptr<Signal>> runs;
  {
    std::lock_guard lock(m.mu);
    for (const JobPtr& j : m.OrderedLocked()) {
      m.StopRunLocked(*j);
      if (j->done) runs.push_back(j->done);
      m.EmitLocked(EventType::kJobGone, core::JobGone{j->h.file_id, j->h.box_id, false});
      dropped.push_back(j);
    }
    m.jobs.clear();
    m.server.clear();
    m.account.clear();
    m.TotalsSoonLocked();
  }
  for (auto& r : runs) r->Wait();
  for (auto& j : dropped) j->file->Close().Ignore();  // the file stays; only the handle goes
}

Result<core::Job> Manager::Add(queue::Header h) {
  Impl& m = *impl_;
  h.v = 1;
  std::lock_guard lock(m.mu);
  if (m.closed) return ErrClosed;
  if (m.jobs.contains(h.file_id)) return ErrJobExists;
  auto file = TRY(CreateJobFile(m.cfg.dir, h));
  auto j = std::make_shared<JobEntry>();
  j->h = std::move(h);
  j->file = std::move(file);
  m.jobs[j->h.file_id] = j;
  m.EmitJobLocked(*j, true);
  core::Job record = m.RecordLocked(*j);
  m.ScheduleLocked();
  return record;
}

std::vector<core::Job> Manager::Jobs() const {
  std::lock_guard lock(impl_->mu);
  std::vector<core::Job> out;
  for (const JobPtr& j : impl_->OrderedLocked()) out.push_back(impl_->RecordLocked(*j));
  return out;
}

std::optional<core::Job> Manager::Job(const std::string& file_id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->jobs.find(file_id);
  if (it == impl_->jobs.end()) return std::nullopt;
  return impl_->RecordLocked(*it->second);
}

std::optional<queue::Header> Manager::Header(const std::string& file_id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->jobs.find(file_id);
  if (it == impl_->jobs.end()) return std::nullopt;
  return it->second->h;
}

std::vector<std::string> Manager::BoxJobs(const std::string& box_id) const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [id, j] : impl_->jobs)
    if (j->h.box_id == box_id) out.push_back(id);
  return out;  // the map keeps them sorted by identifier
}

size_t Manager::Len() const {
  std::lock_guard lock(impl_->mu);
  return impl_->jobs.size();
}

bool Manager::Pause(const std::string& file_id) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->jobs.find(file_id);
  if (it == impl_->jobs.end()) return false;
  impl_->PauseLocked(*it->second);
  impl_->ScheduleLocked();
  return true;
}

bool Manager::Resume(const std::string& file_id) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->jobs.find(file_id);
  if (it == impl_->jobs.end()) return false;
  // "Nu proberen" on a waiting job: the user says the cause has passed, so
  // runs sleeping out a back-off try again now too, and the slot this job
  // needs may come free.
  if (it->second->state == JobState::kWaiting) impl_->WakeSleepers();
  impl_->ResumeLocked(*it->second);
  impl_->ScheduleLocked();
  return true;
}

void Manager::PauseAll() {
  std::lock_guard lock(impl_->mu);
  for (const JobPtr& j : impl_->OrderedLocked()) impl_->PauseLocked(*j);
}

void Manager::ResumeAll() {
  std::lock_guard lock(impl_->mu);
  for (const JobPtr& j : impl_->OrderedLocked()) {
    if (j->state == JobState::kPaused || j->state == JobState::kWaiting) impl_->ResumeLocked(*j);
  }
  impl_->ScheduleLocked();
}

void Manager::Kick(std::vector<WaitReason> reasons) {
  std::lock_guard lock(impl_->mu);
  impl_->KickLocked(reasons);
}

bool Manager::Remove(const std::string& file_id) {
  queue::Header h;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->jobs.find(file_id);
    if (it == impl_->jobs.end()) return false;
    JobPtr j = it->second;
    h = j->h;
    impl_->RemoveLocked(j, false);
    impl_->ScheduleLocked();
  }
  if (impl_->cfg.gone) impl_->cfg.gone(h, false);
  return true;
}

core::Totals Manager::Totals() {
  std::lock_guard lock(impl_->mu);
  return impl_->TotalsLocked();
}

void Manager::Close(const Context& ctx) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (m.closed) return;
    m.closed = true;
  }
  m.cancel_root();
  m.wg.Wait(ctx);
  std::lock_guard lock(m.mu);
  for (const auto& [id, j] : m.jobs) j->file->Close().Ignore();  // closed twice is harmless
}

}  // namespace kavelo::queue
