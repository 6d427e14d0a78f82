// What a failed upload run means for its job, and the retrying of server
// calls with exponential back-off.
#pragma once

#include <chrono>
#include <functional>

#include "api/client.h"
#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "core/types.h"

namespace kavelo::queue {

// The longest server-requested wait that is honoured.
inline constexpr Duration kMaxServerWait = std::chrono::seconds(120);
// Calls of one server operation, the first included.
inline constexpr int kMaxCalls = 6;

struct RetryTiming {
  Duration backoff = std::chrono::milliseconds(500);
  Duration max_backoff = std::chrono::seconds(30);
  // How a wait is spent; tests record waits here. Empty: kavelo::Sleep.
  std::function<Err(const Context&, Duration)> sleep;
};

// The wait before retry n (1 for the first retry): the server's wait when it
// gave one (at most 120 s, no jitter), else backoff * 2^min(n, 16) capped at
// max_backoff, plus a jitter of 0 to backoff.
Duration RetryDelay(const RetryTiming& t, int n, Duration server_wait);
// Waits RetryDelay; ends early with the context's error.
Err SleepRetry(const Context& ctx, const RetryTiming& t, int n, Duration server_wait);

namespace detail {
inline Err ErrorOf(const Err& e) { return e; }
template <class T>
Err ErrorOf(const Result<T>& r) {
  return r.err();
}
}  // namespace detail

// Calls a server operation (returning Err or Result<T>) until it succeeds,
// fails with anything but a transient api::Error, or has been called 6
// times; waits between the calls as SleepRetry says. A cancelled wait
// returns the context's error.
template <class F>
auto WithRetry(const Context& ctx, const RetryTiming& timing, F&& call) -> decltype(call()) {
  for (int n = 1;; ++n) {
    auto r = call();
    Err err = detail::ErrorOf(r);
    if (!err) return r;
    const api::Error* ae = errors::As<api::Error>(err);
    if (ae == nullptr || !api::Transient(*ae) || n >= kMaxCalls) return r;
    if (Err slept = SleepRetry(ctx, timing, n, ae->retry_after)) return slept;
  }
}

// The error to report for a failure of a source operation: a missing file
// becomes "source_missing", other failures "source_unreadable"; the
// changed-source error, cancellations and user-facing errors stay.
Err SourceError(const Err& err);

// What a run's error means for its job.
struct Outcome {
  enum class Kind { kCancelled, kGone, kWait, kFailed };
  Kind kind = Kind::kFailed;
  core::WaitReason wait = core::WaitReason::kNone;  // with kWait
  Err error;                                        // with kFailed: a core::Error
};
Outcome Classify(const Err& err);

// The error of a job that was journalled as failed with code, rebuilt after
// a restart: the queue's message, no cause, retryable for the codes whose
// failure may pass.
Err FailedFromJournal(std::string_view code);

}  // namespace kavelo::queue
