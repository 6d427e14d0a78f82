// One run of a job: key, source, ticket, the check of what storage holds
// against the journal, the chunks sealed and sent as blocks or parts, and
// completion. Every chunk is journalled before it is sent, so storage can
// only hold chunks whose fingerprint the job file knows; when it holds
// others, the progress cannot be verified and the job starts over.
#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "base/http_body.h"
#include "crypto/chunk.h"
#include "crypto/keys.h"
#include "queue/errors.h"
#include "queue/manager_impl.h"

namespace kavelo::queue {

using core::Code;
using core::JobState;
using namespace std::chrono_literals;

namespace {

constexpr Duration kTicketMargin = 120s;
constexpr int kCompleteAttempts = 3;
constexpr int kMaxRefusals = 3;      // 401/403 answers to a block that are retried with a new ticket
constexpr int kMaxSendFailures = 5;  // failures of one block or part that are retried
constexpr size_t kMaxURLBatch = 16;
constexpr int kPartURLRounds = 4;

template <class F>
struct ScopeExit {
  F f;
  ~ScopeExit() { f(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

Err BadResponse() { return api::NewError(0, "bad_response"); }

// Chunks per part as the box server's protocol allows them.
constexpr int64_t kMinBlocksPerPart = 2;
constexpr int64_t kMaxBlocksPerPart = 8;

// The parts loop steps through the chunks by blocksPerPart and asks for
// addresses up to "parts", so a parts-mode ticket must give numbers that
// fit the file: a blocksPerPart of 0 would never end the loop, whatever
// Uploader handed it out. A ticket that fails here is not cached and fails
// the job (not retryable: the same server gives the same ticket again).
Err CheckTicket(const api::Ticket& t, int64_t chunks) {
  if (t.upload.mode != "parts") return {};
  const int64_t per_part = t.upload.blocks_per_part;
  if (per_part < kMinBlocksPerPart || per_part > kMaxBlocksPerPart)
    return errors::Wrap("%w: blocksPerPart " + std::to_string(per_part) + " ligt niet tussen " +
                            std::to_string(kMinBlocksPerPart) + " en " + std::to_string(kMaxBlocksPerPart),
                        ErrBadTicket);
  const int64_t parts = chunks / per_part + (chunks % per_part != 0 ? 1 : 0);
  if (t.upload.parts != parts)
    return errors::Wrap("%w: " + std::to_string(t.upload.parts) + " delen voor " + std::to_string(chunks) +
                            " blokken van " + std::to_string(per_part) + " per deel",
                        ErrBadTicket);
  return {};
}

bool IsRefusal(const api::Error& e) { return e.status == 401 || e.status == 403; }

// Chunks of part p: [first, last).
std::pair<int64_t, int64_t> PartRange(int64_t part, int64_t per_part, int64_t chunks) {
  return {part * per_part, std::min(chunks, (part + 1) * per_part)};
}

bool HoldsPart(const api::Ticket& t, int64_t part, int64_t chunks) {
  int64_t per_part = t.upload.blocks_per_part;
  if (per_part <= 0) return false;
  auto [first, last] = PartRange(part, per_part, chunks);
  std::set<int64_t> held(t.uploaded_chunks.begin(), t.uploaded_chunks.end());
  for (int64_t i = first; i < last; ++i)
    if (!held.contains(i)) return false;
  return true;
}

// Runs task for each item in order, each on a thread of its own with n
// buffers of pool, taken before it starts (taking stops once ctx has
// ended). The first task to fail cancels the others; its error is
// returned, or else ctx's own error when the run was cancelled.
Err EachWithBuffers(const Context& run_ctx, const std::vector<int64_t>& items, SlotPool& pool, int n,
                    const std::function<Err(const Context&, int64_t, const std::vector<Slot*>&)>& task) {
  auto [ctx, cancel] = WithCancel(run_ctx);
  std::mutex first_mu;
  Err first;
  {
    TaskGroup tasks;
    for (int64_t item : items) {
      auto buffers = pool.Acquire(ctx, n);
      if (!buffers) break;
      tasks.Go([&, item, b = *buffers] {
        Err err = task(ctx, item, b);
        pool.Release(b);
        if (err) {
          std::lock_guard lock(first_mu);
          if (!first) first = err;
          cancel();
        }
      });
    }
    tasks.Wait();
  }
  cancel();
  if (first) return first;
  return run_ctx.Err();
}

}  // namespace

// What the tasks of one run share.
struct Manager::Impl::Run {
  Context ctx;
  JobPtr job;
  uint64_t gen;
  Source* src;
  ByteView file_key;
};

bool Manager::Impl::SetState(JobEntry& j, uint64_t gen, JobState state, int64_t bytes) {
  std::lock_guard lock(mu);
  if (j.gen != gen) return false;
  bool changed = j.state != state;
  j.state = state;
  j.wait = core::WaitReason::kNone;
  j.err = {};
  if (bytes >= 0) j.sent_bytes = bytes;
  EmitJobLocked(j, changed);
  return true;
}

Err Manager::Impl::Upload(const Context& ctx, const JobPtr& jp, uint64_t gen) {
  JobEntry& j = *jp;
  const queue::Header& h = j.h;

  Bytes box_key = TRY(cfg.host->BoxKey(ctx, h.box_id));
  auto derived = kavelocrypto::DeriveFileKey(box_key, h.file_id);
  Wipe(box_key);
  if (!derived)
    return core::NewError(Code::kKeyUnreadable, "De sleutel van het pakket is onbruikbaar.", false, derived.error());
  Bytes file_key = std::move(*derived);
  ScopeExit wipe_key{[&] { Wipe(file_key); }};

  auto opened = cfg.host->OpenSource(ctx, h);
  if (!opened) return SourceError(opened.error());
  std::unique_ptr<Source> src = std::move(*opened);
  ScopeExit close_source{[&] {
    if (Err err = src->Close()) cfg.logger.Debug("bron sluiten", {{"fileId", h.file_id}, {"err", err}});
  }};

  SourceInfo info = src->Info();
  if (info.size != h.size) return ErrSourceChanged;
  if (h.origin == "local") {
    int64_t modified = std::chrono::duration_cast<std::chrono::nanoseconds>(info.modified.time_since_epoch()).count();
    if (modified != h.modified) return ErrSourceChanged;
  }

  api::Ticket ticket = TRY(TicketFor(ctx, j, true));
  bool parts_mode = ticket.upload.mode == "parts";
  if (parts_mode && ticket.upload.complete) return {};
  if (!parts_mode && ticket.url_template.empty()) return {};
  int64_t per_part = ticket.upload.blocks_per_part;

  std::set<int64_t> uploaded;
  for (int64_t i : ticket.uploaded_chunks)
    if (i >= 0 && i < h.chunks) uploaded.insert(i);

  bool resumed = false;
  bool vouched = true;
  {
    std::lock_guard lock(mu);
    resumed = j.resumed;
    vouched = !j.damaged;
    for (int64_t i : uploaded) vouched = vouched && j.sent.contains(i);
  }
  if (!vouched) {
    cfg.logger.Warn("upload begint opnieuw: jobbestand onvolledig", {{"fileId", h.file_id}});
    TRY(cfg.host->Restart(ctx, h));
    return ErrRestarted;
  }

  Run run{ctx, jp, gen, src.get(), file_key};

  if (resumed && !uploaded.empty()) {
    if (!SetState(j, gen, JobState::kVerifying, ByteCount(h.size, uploaded))) return errors::Canceled;
    TRY(Blocks(run, std::vector<int64_t>(uploaded.begin(), uploaded.end()), true,
               parts_mode ? part_space : block_space));
    cfg.logger.Info("upload hervat: de blokken op de server zijn nagegaan",
                    {{"fileId", h.file_id}, {"blokken", static_cast<int64_t>(uploaded.size())}});
  }
  {
    std::lock_guard lock(mu);
    if (j.gen == gen) j.resumed = false;
  }

  for (int attempt = 1;; ++attempt) {
    std::vector<int64_t> chunks, parts;
    for (int64_t i = 0; i < h.chunks; ++i)
      if (!uploaded.contains(i)) chunks.push_back(i);
    if (parts_mode) {
      for (int64_t p = 0; p * per_part < h.chunks; ++p) {
        auto [first, last] = PartRange(p, per_part, h.chunks);
        bool whole = true;
        for (int64_t i = first; i < last; ++i) whole = whole && uploaded.contains(i);
        if (whole) continue;
        parts.push_back(p);
        // A part is always sent whole.
        for (int64_t i = first; i < last; ++i) uploaded.erase(i);
      }
    }
    if (!SetState(j, gen, JobState::kUploading, ByteCount(h.size, uploaded))) return errors::Canceled;
    TRY(parts_mode ? Parts(run, parts, per_part) : Blocks(run, chunks, false, block_space));
    if (!SetState(j, gen, JobState::kFinishing, -1)) return errors::Canceled;
    if (Err err = src->Verify(ctx)) return SourceError(err);

    Err err = WithRetry(ctx, timing, [&] { return cfg.api->CompleteFile(ctx, h.box_id, h.file_id); });
    if (!err) return {};
    const api::Error* ae = errors::As<api::Error>(err);
    if (ae == nullptr || attempt >= kCompleteAttempts) return err;
    if (parts_mode) ForgetTicket(j);
    if (ae->code == "incomplete" && !ae->missing.empty()) {
      std::set<int64_t> missing(ae->missing.begin(), ae->missing.end());
      uploaded.clear();
      for (int64_t i = 0; i < h.chunks; ++i)
        if (!missing.contains(i)) uploaded.insert(i);
    } else if (ae->code == "size_mismatch") {
      uploaded.clear();
    } else {
      return err;
    }
  }
}

Result<size_t> Manager::Impl::SealChunk(Run& run, int64_t index, bool verify, std::span<uint8_t> buf) {
  kavelocrypto::SealedChunk sealed = TRY(SealChunkHashed(run, index, buf));
  TRY(JournalChunk(run, index, verify, sealed.fingerprint));
  return sealed.size;
}

Result<kavelocrypto::SealedChunk> Manager::Impl::SealChunkHashed(Run& run, int64_t index, std::span<uint8_t> buf) {
  const queue::Header& h = run.job->h;
  const auto n = static_cast<size_t>(ChunkLength(h.size, index));
  auto sealer = kavelocrypto::ChunkSealer::Start(run.file_key, h.file_id, index, index + 1 == h.chunks, n, buf);
  if (!sealer) return UserError(Code::kInternal, false, sealer.error());
  // A local file is read piece by piece, each sealed and fingerprinted while
  // it is in the cache; another source is read whole first.
  const size_t read_piece = run.src->CheapReads() ? kavelocrypto::kSealPiece : n;
  const int64_t base = index * kavelocrypto::kChunkSize;
  for (size_t at = 0; at < n; at += read_piece) {
    size_t len = std::min(read_piece, n - at);
    if (Err err = run.src->ReadAt(run.ctx, buf.subspan(at, len), base + static_cast<int64_t>(at)))
      return SourceError(err);
    for (size_t p = at; p < at + len; p += kavelocrypto::kSealPiece)
      if (Err err = sealer->Seal(p, std::min(kavelocrypto::kSealPiece, at + len - p)))
        return UserError(Code::kInternal, false, err);
  }
  auto sealed = sealer->Finish();
  if (!sealed) return UserError(Code::kInternal, false, sealed.error());
  return std::move(*sealed);
}

Err Manager::Impl::JournalChunk(Run& run, int64_t index, bool verify, const std::string& fp) {
  JobEntry& j = *run.job;
  bool journalled = false;
  {
    std::lock_guard lock(mu);
    if (j.gen != run.gen) return errors::Canceled;
    auto it = j.sent.find(index);
    if (it != j.sent.end()) {
      if (it->second != fp) return ErrSourceChanged;
      journalled = true;
    }
  }
  if (verify) {
    if (!journalled) return UserError(Code::kInternal);
    return {};
  }
  if (!journalled) {
    // Durable before anything is sent. Chunks of one job are sealed by one
    // run at a time, and each index once per step, so no other task can
    // journal this index meanwhile. A pause or removal since the check above
    // stops the line: its own record is then the file's last.
    if (Err err = j.file->Append(index, fp, "", "", [&] { return j.gen == run.gen; })) {
      if (errors::Is(err, errors::Canceled)) return err;
      return core::NewError(Code::kInternal, "De voortgang van de upload kan niet worden opgeslagen.", false, err);
    }
    std::lock_guard lock(mu);
    j.sent[index] = fp;
  }
  return {};
}

// The blocks step. Each chunk takes a buffer of the pool and keeps it from
// its read to the end of its put: read, sealed and fingerprinted in one pass
// over the buffer, journalled, then sent with at most kSends puts in flight.
// So up to kBlockBuffers chunks are on their way across the whole queue,
// most of them being sealed while three are sent.
Err Manager::Impl::Blocks(Run& run, const std::vector<int64_t>& indexes, bool verify, SlotPool& pool) {
  return EachWithBuffers(run.ctx, indexes, pool, 1, [&](const Context& ctx, int64_t index, const std::vector<Slot*>& b) {
    return Block(run, ctx, index, verify, b[0]);
  });
}

Err Manager::Impl::Block(Run& run, const Context& ctx, int64_t index, bool verify, Slot* buffer) {
  Run task = run;
  task.ctx = ctx;
  // Journalled (or, verifying, compared with the journal) before it is sent.
  size_t n = TRY(SealChunk(task, index, verify, buffer->Buffer()));
  if (verify) return {};
  auto send = TRY(sends.Acquire(ctx, 1));
  // Checked at the last moment before the put: chunks are sealed well ahead
  // of the wire, and the source may go while they wait for a send.
  if (Err err = run.src->CheapVerify(ctx)) {
    sends.Release(send);
    return SourceError(err);
  }
  Err err = PutBlock(task, ctx, index, ByteView(buffer->buf.get(), n));
  sends.Release(send);
  TRY(err);
  Confirmed(*run.job, run.gen, index, index + 1);
  return {};
}

Err Manager::Impl::PutBlock(Run& run, const Context& ctx, int64_t index, ByteView sealed) {
  JobEntry& j = *run.job;
  int refusals = 0;
  int retries = 0;
  for (;;) {
    api::Ticket t = TRY(TicketFor(ctx, j, false));
    if (t.url_template.empty()) return {};
    Err err = cfg.api->PutBlock(ctx, t.url_template, index, sealed);
    if (!err) return {};
    const api::Error* ae = errors::As<api::Error>(err);
    if (ae == nullptr) return err;
    if (IsRefusal(*ae)) {
      if (++refusals > kMaxRefusals) return err;
      DropTicket(j, t.url_template);
      continue;
    }
    if (!api::Transient(*ae) || retries >= kMaxSendFailures) return err;
    ++retries;
    TRY(SleepRetry(ctx, timing, retries, ae->retry_after));
  }
}

// The parts step. A part takes kPartRoom buffers of the part pool (16
// chunks for all parts of the queue) for as long as it is on its way, and
// is sent as a stream: its put starts while its first chunks are sealed, and
// chunk k is read and sealed in buffer k mod room as soon as the HTTP client
// has read the chunk before it from there. So three parts are sent at once
// within the pool, none more than its room ahead of the wire, and a fourth
// is sealed ahead so that it goes out the moment a put ends. The pool bounds
// both the memory and the chunks being sealed at once.
Err Manager::Impl::Parts(Run& run, const std::vector<int64_t>& parts, int64_t per_part) {
  int room = static_cast<int>(std::clamp<int64_t>(per_part, 1, kPartRoom));
  return EachWithBuffers(run.ctx, parts, part_space, room,
                         [&](const Context& ctx, int64_t part, const std::vector<Slot*>& space) {
                           return Part(run, ctx, part, per_part, space);
                         });
}

Err Manager::Impl::Part(Run& run, const Context& ctx, int64_t part, int64_t per_part, const std::vector<Slot*>& room) {
  JobEntry& j = *run.job;
  auto [first, last] = PartRange(part, per_part, j.h.chunks);
  int failures = 0;
  int since_fresh = 0;
  for (;;) {
    PartAddress addr = TRY(PartURLFor(ctx, j, part));
    if (addr.stored) break;
    Err err = SendPart(run, ctx, first, last, addr.url, room);
    if (!err) break;
    const api::Error* ae = errors::As<api::Error>(err);
    if (ae == nullptr || failures >= kMaxSendFailures) return err;
    DropPartURL(j, part, addr.url);
    ++since_fresh;
    if (ae->status == 404 || since_fresh >= 2) {
      api::Ticket t = TRY(TicketFor(ctx, j, true));
      if (t.upload.mode == "parts" && HoldsPart(t, part, j.h.chunks)) break;
      since_fresh = 0;
    }
    ++failures;
    if (api::Transient(*ae)) TRY(SleepRetry(ctx, timing, failures, ae->retry_after));
  }
  Confirmed(j, run.gen, first, last);
  return {};
}

namespace {

// The buffers of one part's room: each is taken by the sealer that fills
// it and free again once the HTTP client has read the chunk in it.
class RoomTurns {
 public:
  // Only the first buffer is free at the start; FreeAllBut(0) opens the
  // others once the first chunk is sealed, so that the part's first bytes
  // are ready as early as they can be, not after all its buffers filled.
  explicit RoomTurns(size_t n) : free_(n, false) { free_[0] = true; }
  // Waits until buffer b is free and takes it; false when ctx ends first.
  bool Take(const Context& ctx, size_t b) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_[b] || ctx.Done(); });
    if (ctx.Done()) return false;
    free_[b] = false;
    return true;
  }
  void Free(size_t b) {
    std::lock_guard lock(mu_);
    free_[b] = true;
    cv_.notify_all();
  }
  // Frees every buffer but b (which its sealer still holds).
  void FreeAllBut(size_t b) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < free_.size(); ++i) free_[i] = free_[i] || i != b;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> free_;
};

}  // namespace

// One put of a part. Every chunk is read and sealed again for it, and goes
// into the body only once it is journalled; a chunk journalled by an
// earlier put must match its fingerprint (sealing is deterministic), or the
// source has changed. Each buffer of the room has a sealer of its own, which
// takes the chunks k, k + room, ... in turn.
Err Manager::Impl::SendPart(Run& run, const Context& ctx, int64_t first, int64_t last, const std::string& url,
                            const std::vector<Slot*>& room) {
  const auto count = static_cast<size_t>(last - first);
  const size_t width = room.size();
  std::vector<size_t> sizes;
  for (int64_t i = first; i < last; ++i)
    sizes.push_back(static_cast<size_t>(ChunkLength(run.job->h.size, i)) + kavelocrypto::kTagSize);
  RoomTurns turns(width);
  http::BodyStream body(std::move(sizes));
  body.OnReleased([&turns, width](size_t k) { turns.Free(k % width); });

  auto [pctx, pcancel] = WithCancel(ctx);
  std::atomic<bool> over = false;  // the put has ended: later sealing failures do not matter
  std::mutex err_mu;
  Err seal_err;
  TaskGroup sealers;
  for (size_t b = 0; b < std::min(width, count); ++b) {
    sealers.Go([&, b] {
      Run task = run;
      task.ctx = pctx;
      std::span<uint8_t> buf = room[b]->Buffer();
      for (size_t k = b; k < count; k += width) {
        if (!turns.Take(pctx, b)) return;
        int64_t index = first + static_cast<int64_t>(k);
        Result<kavelocrypto::SealedChunk> sealed = SealChunkHashed(task, index, buf);
        if (k == 0) turns.FreeAllBut(0);
        Err failed = sealed ? JournalChunk(task, index, false, sealed->fingerprint) : sealed.error();
        if (!failed && !body.Put(k, ByteView(buf.data(), sealed->size))) failed = UserError(Code::kInternal);
        if (failed) {
          if (!over.load()) {
            std::lock_guard lock(err_mu);
            if (!seal_err) seal_err = failed;
          }
          pcancel();
          return;
        }
      }
    });
  }
  Err err;
  if (auto send = sends.Acquire(pctx, 1)) {
    // As for a block: looked at once the put can start, not when the part
    // began to wait for its turn.
    err = run.src->CheapVerify(pctx);
    if (err) err = SourceError(err);
    else err = cfg.api->PutPartStream(pctx, url, body);
    sends.Release(*send);
  } else {
    err = send.error();
  }
  over.store(true);
  pcancel();
  sealers.Wait();
  if (!err) return {};
  std::lock_guard lock(err_mu);
  if (seal_err) return seal_err;
  if (Err e = ctx.Err()) return e;
  return err;
}

void Manager::Impl::Confirmed(JobEntry& j, uint64_t gen, int64_t first, int64_t last) {
  {
    std::lock_guard lock(mu);
    if (j.gen == gen) {
      int64_t bytes = 0;
      for (int64_t i = first; i < last; ++i) bytes += ChunkLength(j.h.size, i);
      j.sent_bytes += bytes;
      rate_bytes += bytes;
      EmitJobLocked(j, false);
    }
  }
  if (cfg.block_confirmed) {
    for (int64_t i = first; i < last; ++i) cfg.block_confirmed(j.h.file_id, i);
  }
}

// ---- tickets and part addresses -------------------------------------------

Result<api::Ticket> Manager::Impl::TicketFor(const Context& ctx, JobEntry& j, bool fresh) {
  std::lock_guard lock(j.ticket_mu);
  return TicketLocked(ctx, j, fresh);
}

Result<api::Ticket> Manager::Impl::TicketLocked(const Context& ctx, JobEntry& j, bool fresh) {
  if (!fresh && j.ticket) {
    const api::Ticket& t = *j.ticket;
    // Part addresses carry their own expiry.
    if (t.upload.mode == "parts" || !t.expires_at || *t.expires_at - cfg.now() > kTicketMargin) return t;
  }
  const queue::Header& h = j.h;
  api::Ticket t = TRY(WithRetry(ctx, timing, [&] {
    return cfg.api->RegisterFile(ctx, h.box_id, h.file_id, h.chunks, kavelocrypto::CipherSize(h.size));
  }));
  TRY(CheckTicket(t, h.chunks));
  j.ticket = t;
  j.part_urls.clear();
  for (const api::PartURL& u : t.upload.urls) j.part_urls[u.part] = CachedPartURL{u.url, t.expires_at};
  return t;
}

bool Manager::Impl::Usable(const CachedPartURL& u) const {
  return !u.url.empty() && (!u.expires || *u.expires - cfg.now() > kTicketMargin);
}

Result<Manager::Impl::PartAddress> Manager::Impl::PartURLFor(const Context& ctx, JobEntry& j, int64_t part) {
  std::lock_guard lock(j.ticket_mu);
  for (int round = 0; round < kPartURLRounds; ++round) {
    bool had_ticket = j.ticket.has_value();
    api::Ticket t = TRY(TicketLocked(ctx, j, false));
    if (t.upload.mode != "parts") return BadResponse();
    // A ticket registered just now tells what storage holds.
    if (!had_ticket && HoldsPart(t, part, j.h.chunks)) return PartAddress{true, {}};
    if (auto it = j.part_urls.find(part); it != j.part_urls.end() && Usable(it->second))
      return PartAddress{false, it->second.url};

    std::vector<int64_t> ask{part};
    for (int64_t q = part + 1; q < t.upload.parts && ask.size() < kMaxURLBatch; ++q) {
      auto it = j.part_urls.find(q);
      if (it == j.part_urls.end() || !Usable(it->second)) ask.push_back(q);
    }
    auto got = WithRetry(ctx, timing, [&] { return cfg.api->PartURLs(ctx, j.h.box_id, j.h.file_id, ask); });
    if (!got) {
      const api::Error* ae = errors::As<api::Error>(got.error());
      if (ae != nullptr && ae->code == "upload_closed") {
        j.ticket.reset();
        j.part_urls.clear();
        continue;
      }
      return got.error();
    }
    std::string fresh;
    for (const api::PartURL& u : got->urls) {
      j.part_urls[u.part] = CachedPartURL{u.url, got->expires_at};
      if (u.part == part) fresh = u.url;
    }
    // The server's own new address for this part is used however soon it
    // expires; an answer that left the part out leaves only the old,
    // unusable address in the cache, and that one is never sent to.
    if (!fresh.empty()) return PartAddress{false, fresh};
  }
  // Status 0 as for any answer the server should not have given: the job
  // waits and is tried again.
  return errors::Wrap("queue: geen bruikbaar opslagadres voor deel " + std::to_string(part) + ": %w", BadResponse());
}

void Manager::Impl::DropTicket(JobEntry& j, const std::string& url_template) {
  std::lock_guard lock(j.ticket_mu);
  if (j.ticket && j.ticket->url_template == url_template) j.ticket.reset();
}

void Manager::Impl::DropPartURL(JobEntry& j, int64_t part, const std::string& url) {
  std::lock_guard lock(j.ticket_mu);
  if (auto it = j.part_urls.find(part); it != j.part_urls.end() && it->second.url == url) j.part_urls.erase(it);
}

void Manager::Impl::ForgetTicket(JobEntry& j) {
  std::lock_guard lock(j.ticket_mu);
  j.ticket.reset();
  j.part_urls.clear();
}

}  // namespace kavelo::queue
