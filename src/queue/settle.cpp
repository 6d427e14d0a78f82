// The end of a run: what its result does to the job.
#include "queue/errors.h"
#include "queue/manager_impl.h"

namespace kavelo::queue {

using core::JobState;
using core::WaitReason;

void Manager::Impl::Settle(const JobPtr& j, uint64_t gen, const Err& err, bool run_cancelled) {
  std::optional<bool> gone;  // set when the job left: whether it completed
  {
    std::lock_guard lock(mu);
    // A pause, removal or unload has taken over.
    if (j->gen != gen) return;
    j->running = false;
    if (!err) {
      j->state = JobState::kDone;
      j->wait = WaitReason::kNone;
      j->err = {};
      j->sent_bytes = j->h.size;
      EmitJobLocked(*j, true);
      RemoveLocked(j, true);
      cfg.logger.Info("upload afgerond", {{"fileId", j->h.file_id}, {"boxId", j->h.box_id}});
      gone = true;
    } else {
      Outcome o = Classify(err);
      // A cancellation that did not come from this run's own context (the
      // manager still runs and nobody stopped the run) would leave the job in
      // a running phase with nothing running; it waits for the connection
      // instead, so that the next kick retries it.
      if (o.kind == Outcome::Kind::kCancelled && !run_cancelled && !closed) {
        o = Outcome{Outcome::Kind::kWait, WaitReason::kOffline, {}};
      }
      switch (o.kind) {
        case Outcome::Kind::kCancelled:
          break;
        case Outcome::Kind::kGone:
          RemoveLocked(j, false);
          EmitLocked(core::EventType::kNotice,
                     core::Notice{core::NoticeLevel::kWarning, core::Code::kBoxNotOpen,
                                  "Een upload is gestopt: het pakket bestaat niet meer of is niet meer open."});
          cfg.logger.Info("upload vervallen: pakket niet meer open",
                          {{"fileId", j->h.file_id}, {"boxId", j->h.box_id}});
          gone = false;
          break;
        case Outcome::Kind::kWait:
          if (j->kick_seen != kicks) {
            j->state = JobState::kQueued;
            j->wait = WaitReason::kNone;
          } else {
            j->state = JobState::kWaiting;
            j->wait = o.wait;
          }
          j->err = {};
          EmitJobLocked(*j, true);
          break;
        case Outcome::Kind::kFailed: {
          j->state = JobState::kFailed;
          j->wait = WaitReason::kNone;
          j->err = o.error;
          const core::Error* ue = core::AsError(o.error);
          std::string code(core::CodeName(ue ? ue->code() : core::Code::kInternal));
          AppendState(*j, "failed", code);
          EmitJobLocked(*j, true);
          cfg.logger.Warn("upload mislukt", {{"fileId", j->h.file_id}, {"code", code}});
          break;
        }
      }
    }
    ScheduleLocked();
  }
  if (gone && cfg.gone) cfg.gone(j->h, *gone);
}

}  // namespace kavelo::queue
