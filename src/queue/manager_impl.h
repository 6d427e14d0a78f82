// The manager's inside, shared by manager.cpp (jobs, scheduling, events),
// settle.cpp (what a run's end does to its job) and worker.cpp (one run).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/chunk.h"
#include "queue/jobfile.h"
#include "queue/manager.h"
#include "queue/retry.h"
#include "queue/slots.h"
#include "queue/tasks.h"

namespace kavelo::queue {

// A cached part address; usable while it is not empty and does not expire
// within 120 s.
struct CachedPartURL {
  std::string url;
  std::optional<Time> expires;
};

struct JobEntry {
  queue::Header h;  // never changes
  std::unique_ptr<JobFile> file;

  // Guarded by the manager's lock.
  std::map<int64_t, std::string> sent;  // chunk index to journalled fingerprint
  core::JobState state = core::JobState::kQueued;
  core::WaitReason wait = core::WaitReason::kNone;
  Err err;  // a core::Error while failed
  int64_t sent_bytes = 0;
  bool resumed = false;
  bool damaged = false;
  // Written under the manager's lock; also read under the job file's lock,
  // so that a run that was stopped writes no journal line after the record
  // of whatever stopped it.
  std::atomic<uint64_t> gen = 0;
  bool running = false;
  CancelFunc cancel;
  std::shared_ptr<Signal> done;
  uint64_t kick_seen = 0;
  std::optional<Time> last_emit;

  // Guarded by ticket_mu, never taken while the manager's lock is held.
  std::mutex ticket_mu;
  std::optional<api::Ticket> ticket;
  std::map<int64_t, CachedPartURL> part_urls;
};

using JobPtr = std::shared_ptr<JobEntry>;

struct Manager::Impl {
  explicit Impl(Config c);

  Config cfg;
  RetryTiming timing;
  Context root;
  CancelFunc cancel_root;
  WaitGroup wg;         // tasks not ended yet
  TaskGroup threads;    // their threads, joined as they end and at the end (under mu)
  SlotPool block_space;  // blocks mode: a chunk from its read to the end of its put
  SlotPool sends;        // storage puts in flight (no buffers of their own)
  SlotPool part_space;   // parts mode: the rooms of the parts in flight

  // Back-off waits of running uploads end early when the queue is kicked or
  // a waiting job is resumed: the connection is likely back, and a run
  // should not sleep out a long back-off meanwhile. Its own lock, never
  // held while mu is taken (a run's cancellation, made under mu, wakes it).
  std::mutex wake_mu;
  std::condition_variable wake_cv;
  uint64_t wakes = 0;
  void WakeSleepers();
  Err Nap(const Context& ctx, Duration d);

  mutable std::mutex mu;
  std::map<std::string, JobPtr> jobs;
  bool closed = false;
  std::string server, account;
  uint64_t kicks = 0;
  std::optional<Time> totals_at;
  bool totals_pending = false;
  std::optional<Time> rate_at;
  int64_t rate_bytes = 0;
  int64_t rate = 0;

  // manager.cpp, all *Locked under mu.
  std::vector<JobPtr> OrderedLocked() const;
  core::Job RecordLocked(const JobEntry& j) const;
  void EmitLocked(core::EventType type, core::EventData data);
  void EmitJobLocked(JobEntry& j, bool force);
  void TotalsSoonLocked();
  core::Totals TotalsLocked();
  void ScheduleLocked();
  void StartLocked(const JobPtr& j);
  void StopRunLocked(JobEntry& j);
  void PauseLocked(JobEntry& j);
  void ResumeLocked(JobEntry& j);
  void RemoveLocked(const JobPtr& j, bool completed);
  void AppendState(JobEntry& j, std::string_view state, std::string_view code);
  void KickLocked(const std::vector<core::WaitReason>& reasons);
  void StartRetryTask();
  // Runs task on a thread of its own, counted in wg while it runs.
  void GoLocked(std::function<void()> task);

  // settle.cpp
  void Settle(const JobPtr& j, uint64_t gen, const Err& err, bool run_cancelled);

  // worker.cpp
  Err Upload(const Context& ctx, const JobPtr& j, uint64_t gen);
  bool SetState(JobEntry& j, uint64_t gen, core::JobState state, int64_t bytes);
  struct Run;
  // Reads, seals, fingerprints and journals one chunk in buf (SealChunkHashed, then JournalChunk).
  Result<size_t> SealChunk(Run& run, int64_t index, bool verify, std::span<uint8_t> buf);
  // Reads and seals the chunk in buf, fingerprinting it in the same pass.
  Result<kavelocrypto::SealedChunk> SealChunkHashed(Run& run, int64_t index, std::span<uint8_t> buf);
  // Checks a sealed chunk's fingerprint against the journal; unless
  // verifying, journals it durably when it is not journalled yet.
  Err JournalChunk(Run& run, int64_t index, bool verify, const std::string& fp);
  // The blocks step, or the check of the chunks a resumed job's storage
  // holds (verify), with buffers of pool: the one of the upload's mode.
  Err Blocks(Run& run, const std::vector<int64_t>& indexes, bool verify, SlotPool& pool);
  Err Block(Run& run, const Context& ctx, int64_t index, bool verify, Slot* buffer);
  Err PutBlock(Run& run, const Context& ctx, int64_t index, ByteView sealed);
  Err Parts(Run& run, const std::vector<int64_t>& parts, int64_t per_part);
  // room: the part's buffers of part_space, held until it is stored.
  Err Part(Run& run, const Context& ctx, int64_t part, int64_t per_part, const std::vector<Slot*>& room);
  Err SendPart(Run& run, const Context& ctx, int64_t first, int64_t last, const std::string& url,
               const std::vector<Slot*>& room);
  void Confirmed(JobEntry& j, uint64_t gen, int64_t first, int64_t last);
  Result<api::Ticket> TicketFor(const Context& ctx, JobEntry& j, bool fresh);
  Result<api::Ticket> TicketLocked(const Context& ctx, JobEntry& j, bool fresh);
  struct PartAddress {
    bool stored = false;
    std::string url;
  };
  Result<PartAddress> PartURLFor(const Context& ctx, JobEntry& j, int64_t part);
  void DropTicket(JobEntry& j, const std::string& url_template);
  void DropPartURL(JobEntry& j, int64_t part, const std::string& url);
  void ForgetTicket(JobEntry& j);
  bool Usable(const CachedPartURL& u) const;
};

// Plaintext length of chunk i of a file of size bytes (0 beyond the end).
int64_t ChunkLength(int64_t size, int64_t index);
// The plaintext bytes of a set of chunks.
int64_t ByteCount(int64_t size, const std::set<int64_t>& chunks);

}  // namespace kavelo::queue
