/*
 * Turns queue events into console lines in two halves that share state under mu_: OnEvent updates
 * the maps and pending lines and wakes the waiter, and Wait takes the pending lines out and prints
 * them with the mutex released. open_ begins with the identifiers in names and shrinks as jobs
 * leave the queue. Wait returns once it is empty, a failure is recorded or the context ends.
 */
#include "demo_progress.h"

#include <chrono>
#include <cstdio>

#include "demo_text.h"

namespace kavelo::demo {

Progress::Progress(std::ostream& out, std::map<std::string, std::string> names) : out_(out), names_(std::move(names)) {
  // With no names open_ starts empty, and Wait then succeeds without waiting for an event.
  for (const auto& [id, name] : names_) open_.insert(id);
}

void Progress::FailLocked(const std::string& id, const std::string& why) {
  // The caller holds mu_. The first failure is kept and later ones are dropped.
  if (!failure_) failure_ = errors::New("upload van \"" + names_[id] + "\" " + why);
}

void Progress::OnEvent(const core::Event& e) {
  std::lock_guard lock(mu_);
  switch (e.type) {
    case core::EventType::kJob: {
      const auto& job = std::get<core::Job>(e.data);
      if (!names_.contains(job.id)) break;
      sizes_[job.id] = job.size;
      if (job.state == core::JobState::kFailed) {
        FailLocked(job.id, "mislukt: " + (job.error ? job.error->message : std::string("onbekende fout")));
      } else if (job.state == core::JobState::kWaiting) {
        std::string reason(core::Name(job.wait));
        // A job without an entry compares as an empty string, so its first wait is reported;
        // repeated events with the same reason add no line.
        if (waits_[job.id] != reason) {
          waits_[job.id] = reason;
          lines_.push_back("  wacht: " + names_[job.id] + " (" + reason +
                           (job.error ? ": " + job.error->message : std::string()) + ")");
        }
      } else {
        // Forgets the reason, so that a job which moves on and then waits for the same thing again
        // is reported again.
        waits_.erase(job.id);
      }
      break;
    }
    case core::EventType::kJobGone: {
      const auto& gone = std::get<core::JobGone>(e.data);
      // Erasing nothing means the job is not one of ours or has already gone, and the event is
      // ignored.
      if (!open_.erase(gone.id)) break;
      if (!gone.done) {
        FailLocked(gone.id, "is uit de wachtrij verdwenen zonder klaar te zijn");
      } else {
        lines_.push_back("  klaar: " + names_[gone.id] + " (" + FormatBytes(sizes_[gone.id]) + ")");
      }
      break;
    }
    case core::EventType::kTotals:
      totals_ = std::get<core::Totals>(e.data);
      totals_changed_ = true;
      break;
    case core::EventType::kNotice:
      lines_.push_back("  melding: " + std::get<core::Notice>(e.data).message);
      break;
    default:
      break;
  }
  cv_.notify_all();
}

Err Progress::Wait(const Context& ctx) {
  using Clock = std::chrono::steady_clock;
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  auto last_line = Clock::now();
  for (;;) {
    std::vector<std::string> lines;
    std::string progress;
    Err failure;
    bool finished = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, last_line + std::chrono::seconds(1),
                     [&] { return !lines_.empty() || failure_ || open_.empty() || ctx.Done(); });
      // Swapping empties lines_ while the mutex is held, so each line is printed once and the slow
      // output happens after the lock is released.
      lines.swap(lines_);
      failure = failure_;
      finished = open_.empty();
      if (totals_changed_ && Clock::now() - last_line >= std::chrono::seconds(1) && !finished) {
        totals_changed_ = false;
        last_line = Clock::now();
        // 150 of 400 bytes gives 15000 / 400, cut down to 37; a total of zero gives 0 instead of a
        // division by zero.
        int percent = totals_.total_bytes > 0
                          ? static_cast<int>(totals_.sent_bytes * 100 / totals_.total_bytes)
                          : 0;
        progress = "  voortgang: " + FormatBytes(totals_.sent_bytes) + " van " + FormatBytes(totals_.total_bytes) +
                   " (" + std::to_string(percent) + "%), " + std::to_string(totals_.active) + " bezig";
        if (totals_.waiting > 0) progress += ", " + std::to_string(totals_.waiting) + " wachtend";
        if (totals_.bytes_per_second > 0) progress += ", " + FormatBytes(totals_.bytes_per_second) + "/s";
      }
    }
    for (const auto& l : lines) out_ << l << '\n';
    if (!progress.empty()) out_ << progress << '\n';
    out_.flush();
    // Checked before finished, because a job that left the queue undone is also erased from open_:
    // the last one would otherwise count as success. The lines collected so far have been printed
    // by now.
    if (failure) return failure;
    if (finished) return {};
    if (Err e = ctx.Err()) return errors::Wrap("wachten op de uploads: %w", e);
  }
}

}  // namespace kavelo::demo
