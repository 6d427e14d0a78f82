// Accepting offers into a box, the job operations of the page, and the
// engine's side of the upload queue: the source of a job (a local file or a
// SharePoint item) and the restart of a job under a new file identifier.
#include <set>

#include "api/client.h"
#include "core/error.h"
#include "crypto/kavelocrypto.h"
#include "engine/engine_impl.h"
#include "engine/offer_record.h"
#include "platform/sys_error.h"
#include "queue/errors.h"
#include "queue/local_source.h"
#include "queue/manager.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

namespace {

// Bounds the deletion in restartJob that goes on after the caller has cancelled; the box's lock is
// held meanwhile, so it may not wait without end.
constexpr auto kCleanupTimeout = std::chrono::seconds(30);

Err jobUnknown() { return NewError(Code::kNotFound, "Deze upload staat niet (meer) in de wachtrij."); }

// The form in which a queue header keeps a local file's modification time.
int64_t nanos(Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool permissionDenied(const Err& err) {
  auto* e = errors::As<platform::SysError>(err);
  return e && (e->errnum() == EACCES || e->errnum() == EPERM);
}

// A 404 on a deletion means that the file is already gone, which is what the callers wanted, so
// they do not log it.
bool restAPI404(const Err& err) {
  const api::Error* e = api::AsError(err);
  return e && e->status == 404;
}

// An accepted item before it is queued.
struct Candidate {
  // These four are compared with manifest entries to find duplicates; modified is therefore kept
  // as text, in the form the manifest uses.
  std::string name;
  int64_t size = 0;
  std::string type;
  std::string modified;  // modifiedText
  queue::Header header;  // identifiers, account and time still to fill in
};

struct Candidates {
  std::vector<Candidate> list;
  std::vector<core::Skipped> skipped;
};

// The values follow the member order of ManifestFile, so reordering that type requires a change
// here. The header must already have its file identifier and chunk count.
kavelocrypto::ManifestFile manifestEntry(const queue::Header& h, const std::string& modified) {
  return kavelocrypto::ManifestFile{h.file_id, h.name, h.size, h.origin, h.chunks, h.type, modified};
}

}  // namespace

// Folds the queue's states into what restartJob compares: a job that goes from kQueued to
// kUploading stays kActive, while a pause or a failure counts as a change. There is no default
// case, so a compiler can warn when a new state is added.
JobStand standOf(core::JobState state) {
  switch (state) {
    case core::JobState::kQueued:
    case core::JobState::kVerifying:
    case core::JobState::kUploading:
    case core::JobState::kFinishing:
    case core::JobState::kWaiting:
      return JobStand::kActive;
    case core::JobState::kPaused:
      return JobStand::kPaused;
    case core::JobState::kFailed:
      return JobStand::kFailed;
    case core::JobState::kDone:
      break;
  }
  return JobStand::kDone;
}

// Returns a copy made under the lock, so the caller can use it after a sign-out or another
// sign-in.
std::optional<core::Account> Engine::account() {
  std::lock_guard lock(mu_);
  return account_;
}

// A SharePoint item as a job's source, pinned to the version in the
// header; every drive failure is translated for the queue.
class DriveSource final : public queue::Source {
 public:
  // The engine is held by a plain pointer and must outlive the source; the drive is shared, so it
  // stays alive as long as the source does.
  DriveSource(Engine* e, std::shared_ptr<graph::Drive> drive, queue::Header h)
      : e_(e), drive_(std::move(drive)), h_(std::move(h)) {}

  // No modification time is given: a SharePoint version is recognised by its tag.
  queue::SourceInfo Info() const override { return {h_.name, h_.size, h_.type, Time{}, "sharepoint"}; }

  // want describes the item as it was when the job was made, so the drive can hold the read
  // against that version. remote is dereferenced without a check; jobSource makes a DriveSource
  // only for headers that have one.
  Err ReadAt(const Context& ctx, std::span<uint8_t> buf, int64_t offset) override {
    graph::Item want;
    want.name = h_.name;
    want.size = h_.size;
    want.type = h_.type;
    want.tag = h_.remote->tag;
    return e_->driveError(drive_->ReadAt(ctx, h_.remote->drive_id, h_.remote->item_id, want, buf, offset));
  }

  // A changed size or tag, or a folder in the file's place, is reported as a changed source and
  // not as a read error.
  Err Verify(const Context& ctx) override {
    auto item = drive_->Item(ctx, h_.remote->drive_id, h_.remote->item_id);
    if (!item) return e_->driveError(item.error());
    if (item->is_folder || item->size != h_.size || item->tag != h_.remote->tag) return queue::ErrSourceChanged;
    return {};
  }

  Err Close() override { return {}; }

 private:
  Engine* e_;
  std::shared_ptr<graph::Drive> drive_;
  queue::Header h_;
};

// Just SharePoint jobs need a signed-in session here; a local file is opened by its path. Verify
// runs before the source is handed out, so an item that changed since it was queued fails before
// any byte is read.
Result<std::unique_ptr<queue::Source>> Engine::jobSource(const Context& ctx, const queue::Header& h) {
  if (h.origin == "sharepoint") {
    auto srv = TRY(signedIn(ctx));
    if (!srv->drive || !h.remote)
      return NewError(Code::kSourceUnreadable, "Het bestand kan niet uit SharePoint worden gelezen.");
    auto src = std::make_unique<DriveSource>(this, srv->drive, h);
    TRY(src->Verify(ctx));
    return std::unique_ptr<queue::Source>(std::move(src));
  }
  return queue::LocalSource(h.path);
}

Err Engine::jobRestart(const Context& ctx, const queue::Header& h) {
  // The queue asks from the job's own run.
  TRY(restartJob(ctx, h, JobStand::kActive));
  // Reached only when the restart succeeded, because TRY returns the error before it.
  emit(core::EventType::kNotice,
       core::Notice{core::NoticeLevel::kWarning, std::nullopt,
                    "Een upload is opnieuw begonnen omdat de voortgang niet meer te controleren was."});
  return {};
}

// Turns the offer's items into candidates, sorts these into new, restarted and duplicate against
// the box's manifest, writes the manifest, and then queues the jobs. The offer is looked up at the
// start and removed at the end, so after an error on the way the user can accept the same offer
// again.
Result<core::AddResult> Engine::AcceptOffer(const Context& ctx, const std::string& offer_id,
                                            const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  auto rec = takeOffer(offer_id, false);
  if (!rec) return NewError(Code::kOfferGone, "Dit aanbod bestaat niet meer. Kies de bestanden opnieuw.");
  bool described;
  {
    std::lock_guard lock(mu_);
    described = rec->view.described;
  }
  // Names, sizes and tags of SharePoint items come from the description. It is fetched before the
  // box's lock is taken, so this lookup does not hold up other work on the box.
  if (rec->view.kind == core::OfferKind::kSharepoint && !described) TRY(DescribeOffer(ctx, offer_id));
  auto acct = account();
  if (!acct) return NewError(Code::kNotSignedIn, "Je bent niet ingelogd.");

  core::AddResult result;
  {
    // Shares this lock with restartJob, so neither changes the manifest between the other's
    // reading and writing. The pointer is declared before the guard and thus keeps the mutex alive
    // until it is unlocked.
    auto lock = boxLock(box_id);
    std::lock_guard box_lock(*lock);
    Bytes key = TRY(boxKey(ctx, *srv, box_id));
    WipeOnExit wipe_key(key);
    auto loaded = TRY(load(ctx, *srv, box_id, key));
    if (loaded.box.status != "open")
      return NewError(Code::kBoxNotOpen, "Dit pakket is al gedeeld, verlopen of ingetrokken.");

    // The offer's view and items as they are now (a description may have
    // replaced them meanwhile).
    core::Offer view;
    std::vector<std::optional<graph::Item>> graph_items;
    {
      std::lock_guard l(mu_);
      view = rec->view;
      graph_items = rec->items;
    }
    const int64_t limit = srv->cfg.max_file_bytes;
    Candidates cands;
    for (const auto& item : view.items) {
      // Items rejected earlier are not looked at again; they are reported with the name of their
      // reason.
      if (item.reject != core::RejectReason::kNone) {
        cands.skipped.push_back({item.name, std::string(core::Name(item.reject))});
        continue;
      }
      Candidate c;
      if (view.kind == core::OfferKind::kSharepoint) {
        // The offer's index points into both the described items and the handoff's identifiers. An
        // item without a description has no size or tag to pin a job to, so it is skipped.
        const size_t i = static_cast<size_t>(item.index);
        if (i >= graph_items.size() || !graph_items[i] || !rec->handoff) {
          cands.skipped.push_back({item.name, "unreadable"});
          continue;
        }
        const graph::Item& g = *graph_items[i];
        c.name = g.name;
        c.size = g.size;
        c.type = g.type;
        c.modified = modifiedText(g.modified);
        c.header.origin = "sharepoint";
        c.header.remote = queue::Remote{rec->handoff->drive_id, rec->handoff->item_ids[i], g.tag};
      } else {
        // Opened just to learn whether it can be read and what it is now; the queue opens it anew
        // through jobSource.
        auto src = queue::LocalSource(item.path);
        if (!src) {
          const Err& err = src.error();
          const char* reason = platform::IsNotExist(err) ? "not_found" : permissionDenied(err) ? "no_access" : "unreadable";
          cands.skipped.push_back({item.name, reason});
          continue;
        }
        queue::SourceInfo info = (*src)->Info();
        if (Err e = (*src)->Close()) log_.Debug("bron sluiten", {{"err", e}});
        // The file may have grown since it was offered, so the limit is tested against its present
        // size. A limit of 0 or less means none.
        if (limit > 0 && info.size > limit) {
          cands.skipped.push_back({item.name, "too_large"});
          continue;
        }
        c.name = info.name;
        c.size = info.size;
        c.type = info.type;
        c.modified = modifiedText(info.modified);
        c.header.origin = "local";
        c.header.path = item.path;
        c.header.modified = nanos(info.modified);
      }
      c.header.name = c.name;
      c.header.size = c.size;
      c.header.type = c.type;
      cands.list.push_back(std::move(c));
    }
    result.skipped = std::move(cands.skipped);

    std::set<std::string> complete;
    for (const auto& f : loaded.box.files)
      if (f.status == "complete") complete.insert(f.file_id);
    // Failed and paused jobs are left out on purpose: accepting the same file again replaces such
    // an upload instead of calling it a duplicate.
    std::set<std::string> live;
    for (const auto& j : q_->Jobs())
      if (j.box_id == box_id && j.state != core::JobState::kFailed && j.state != core::JobState::kPaused)
        live.insert(j.id);

    struct Fresh {
      kavelocrypto::ManifestFile entry;
      queue::Header header;
    };
    std::vector<Fresh> fresh;
    std::set<std::string> replaced;
    const Time added_at = now_();
    for (auto& c : cands.list) {
      auto same = [&](const kavelocrypto::ManifestFile& f) {
        return f.name == c.name && f.size == c.size && f.modified == c.modified;
      };
      bool duplicate = false;
      std::string target;
      // Looks for an equal entry that is neither complete on the server nor being uploaded; the
      // first one becomes the target to replace. With a complete A and an abandoned B, B is
      // restarted; with A alone the file is a duplicate; with no match it is added.
      for (const auto& f : loaded.manifest.files) {
        // An entry that is already claimed does not count again. Of two equal files in one offer,
        // the first takes the abandoned entry and the second then matches the first in fresh, so
        // it is skipped as a duplicate.
        if (replaced.contains(f.id) || !same(f)) continue;
        duplicate = true;
        if (target.empty() && !complete.contains(f.id) && !live.contains(f.id)) target = f.id;
      }
      for (const auto& f : fresh) duplicate = duplicate || same(f.entry);
      if (!target.empty() || !duplicate) {
        // A restarted file gets a new identifier too. The file key is derived from it, so the new
        // contents are not sealed under the key of the earlier upload.
        auto id = newID();
        if (!id) return fail(id.error());
        if (!target.empty()) {
          replaced.insert(target);
          ++result.restarted;
        } else {
          ++result.added;
        }
        queue::Header h = std::move(c.header);
        h.v = 1;
        h.file_id = *id;
        h.box_id = box_id;
        h.server = srv->origin;
        h.account = accountKey(*acct);
        h.chunks = kavelocrypto::ChunkCount(h.size);
        h.added_at = added_at;
        // Braces evaluate from left to right, so the entry is built from h before h is moved.
        fresh.push_back({manifestEntry(h, c.modified), std::move(h)});
      } else {
        result.skipped.push_back({c.name, "duplicate"});
      }
    }

    if (!fresh.empty()) {
      // The old jobs go first, so that none can be resumed for a file that the manifest is about
      // to drop.
      for (const auto& id : replaced) q_->Remove(id);
      // Can be applied again to a manifest that already has the entries: it then adds nothing
      // twice and returns false when there is nothing to write.
      TRY(mutate(ctx, *srv, box_id, key, [&](kavelocrypto::Manifest& m) {
        const size_t before = m.files.size();
        std::erase_if(m.files, [&](const kavelocrypto::ManifestFile& f) { return replaced.contains(f.id); });
        bool changed = m.files.size() < before;
        for (const auto& f : fresh) {
          bool present = false;
          for (const auto& e : m.files) present = present || e.id == f.entry.id;
          if (present) continue;
          m.files.push_back(f.entry);
          changed = true;
        }
        return changed;
      }));
      // Deleted only after the manifest has stopped naming these files. A failure leaves unused
      // data on the server but does not undo the accept, so it is just logged.
      for (const auto& id : replaced) {
        if (Err e = srv->api->DeleteFile(ctx, box_id, id); e && !restAPI404(e))
          log_.Warn("onderbroken upload niet op te ruimen", {{"boxId", box_id}, {"fileId", id}});
      }
      // Jobs come after the manifest, so no upload starts for a file that the box does not list.
      // If queueing fails, the entry stays; a later accept of the same file finds it without a
      // live job and replaces it.
      for (auto& f : fresh) {
        auto job = q_->Add(f.header);
        if (!job) {
          log_.Warn("upload niet in de wachtrij te zetten", {{"fileId", f.header.file_id}, {"err", job.error()}});
          result.skipped.push_back({f.header.name, "unreadable"});
          continue;
        }
        result.jobs.push_back(std::move(*job));
      }
      // After the jobs are in: the cache keeps a key only for a box with jobs.
      cacheKey(box_id, key);
    }
  }
  // The box's lock has been released here. The event is sent only if this call removed the offer,
  // while the box change is announced even when all items were skipped.
  if (takeOffer(offer_id, true)) emit(core::EventType::kOfferGone, core::OfferGone{offer_id});
  emit(core::EventType::kBoxes, core::BoxChange{box_id});
  return result;
}

Result<std::vector<core::Job>> Engine::Jobs(const Context&) {
  TRY(usable());
  return q_->Jobs();
}

// The job can have left the queue since the page drew it; the queue then returns false and the
// user is told so. ResumeJob works alike.
Err Engine::PauseJob(const Context&, const std::string& job_id) {
  TRY(usable());
  if (!q_->Pause(job_id)) return jobUnknown();
  return {};
}

Err Engine::ResumeJob(const Context&, const std::string& job_id) {
  TRY(usable());
  if (!q_->Resume(job_id)) return jobUnknown();
  return {};
}

Err Engine::PauseAll(const Context&) {
  TRY(usable());
  q_->PauseAll();
  return {};
}

Err Engine::ResumeAll(const Context&) {
  TRY(usable());
  q_->ResumeAll();
  return {};
}

// Records the job's stand as it is now, before any waiting; restartJob compares it again once it
// has the box's lock.
Result<core::Job> Engine::RestartJob(const Context& ctx, const std::string& job_id) {
  TRY(signedIn(ctx));
  auto job = q_->Job(job_id);
  auto h = q_->Header(job_id);
  if (!job || !h) return jobUnknown();
  return restartJob(ctx, *h, standOf(job->state));
}

// Reads the source as it is now, swaps the old manifest entry for one with a new identifier, and
// then replaces the job. Until the manifest is written an error leaves the old job and its
// uploaded data in place. asked is the stand in which the caller saw the job.
Result<core::Job> Engine::restartJob(const Context& ctx, const queue::Header& old, JobStand asked) {
  auto srv = TRY(signedIn(ctx));
  auto lock = boxLock(old.box_id);
  std::lock_guard box_lock(*lock);
  // The box's lock may have been held by a removal, or the user paused or
  // resumed the job while this waited for it: what was done meanwhile
  // stands, and the restart brings back nothing.
  if (auto job = q_->Job(old.file_id); !job) {
    return jobUnknown();
  } else if (standOf(job->state) != asked) {
    // For example, asked is kActive and the user paused the job during the wait: the restart gives
    // way. Mere progress from kQueued to kUploading passes.
    return NewError(Code::kBusy, "Deze upload is intussen gewijzigd. Probeer het opnieuw.", true);
  }
  Bytes key = TRY(boxKey(ctx, *srv, old.box_id));
  WipeOnExit wipe_key(key);

  queue::Header h = old;
  // The old tag pins the old version, and Verify would refuse a changed item; the SharePoint
  // branch fills in the current one.
  h.remote.reset();
  Time modified{};
  if (old.origin == "sharepoint") {
    if (!srv->drive || !old.remote)
      return NewError(Code::kSourceUnreadable, "Het bestand kan niet uit SharePoint worden gelezen.");
    // Unlike Verify, this accepts a changed item: its present name, size, type and tag become
    // those of the new job.
    auto item = srv->drive->Item(ctx, old.remote->drive_id, old.remote->item_id);
    if (!item) return driveError(item.error());
    if (item->is_folder) return NewError(Code::kSourceMissing, "Het bestand staat niet meer op die plek.");
    h.name = item->name;
    h.size = item->size;
    h.type = item->type;
    h.remote = queue::Remote{old.remote->drive_id, old.remote->item_id, item->tag};
    modified = item->modified;
  } else {
    auto src = queue::LocalSource(old.path);
    if (!src) {
      if (platform::IsNotExist(src.error()))
        return NewError(Code::kSourceMissing, "Het bestand staat niet meer op die plek.", false, src.error());
      return NewError(Code::kSourceUnreadable, "Het bestand kan niet worden gelezen.", false, src.error());
    }
    queue::SourceInfo info = (*src)->Info();
    if (Err e = (*src)->Close()) log_.Debug("bron sluiten", {{"err", e}});
    // Tested again because the file may have grown since it was first accepted; a limit below 1
    // means none.
    if (srv->cfg.max_file_bytes >= 1 && info.size > srv->cfg.max_file_bytes)
      return NewError(Code::kLimitExceeded, "Het bestand is nu te groot voor deze server.");
    h.size = info.size;
    h.type = info.type;
    h.modified = nanos(info.modified);
    modified = info.modified;
  }
  auto id = newID();
  if (!id) return fail(id.error());
  // Chunk count and identifier must be set before the manifest entry is built from h. The count
  // follows the new size, not the old one.
  h.file_id = *id;
  h.chunks = kavelocrypto::ChunkCount(h.size);
  h.added_at = now_();

  const kavelocrypto::ManifestFile entry = manifestEntry(h, modifiedText(modified));
  // Old entry out and new entry in happen in one change, so the file is not listed twice. The
  // check for the new identifier keeps a repeated run from adding it again.
  TRY(mutate(ctx, *srv, old.box_id, key, [&](kavelocrypto::Manifest& m) {
    std::erase_if(m.files, [&](const kavelocrypto::ManifestFile& f) { return f.id == old.file_id; });
    bool present = false;
    for (const auto& f : m.files) present = present || f.id == entry.id;
    if (!present) m.files.push_back(entry);
    return true;
  }));

  // A pause (which takes no box lock) that came while the manifest was
  // written carries over to the new job.
  const auto last = q_->Job(old.file_id);
  // A job that was already paused when the restart was asked for starts running again; just a
  // pause that came later is carried over.
  const bool paused_meanwhile = asked != JobStand::kPaused && last && standOf(last->state) == JobStand::kPaused;
  // Must follow the manifest change: had that failed, the old job would still be here to retry.
  q_->Remove(old.file_id);
  {
    // The old file is cleaned up even when the caller gives up now.
    auto [cleanup, cancel] = WithTimeout(WithoutCancel(ctx), kCleanupTimeout);
    // Failure is logged and the restart goes on, since the manifest no longer names the old file.
    if (Err e = srv->api->DeleteFile(cleanup, old.box_id, old.file_id); e && !restAPI404(e))
      log_.Warn("oude upload niet op te ruimen", {{"boxId", old.box_id}, {"fileId", old.file_id}});
    cancel();
  }
  auto job = q_->Add(h);
  if (!job)
    return NewError(Code::kInternal, "De upload kon niet opnieuw in de wachtrij worden gezet.", false, job.error());
  // Add returned the job as it was before the pause, so it is read again to let the caller see the
  // paused state.
  if (paused_meanwhile && q_->Pause(job->id)) {
    if (auto paused = q_->Job(job->id)) *job = *paused;
  }
  // Must come after Add: the old job may have been the box's only one, and a box without jobs
  // keeps no cached key.
  cacheKey(old.box_id, key);
  emit(core::EventType::kBoxes, core::BoxChange{old.box_id});
  return *job;
}

}  // namespace kavelo::engine
