/*
 * Turns failures into decisions: how long to wait before a server call is made again, and what a
 * job comes to once its run has ended in an error. Classify sorts the error by kind, handing
 * user-facing errors to FromUserError and an api::Error to FromServerError, which answer with an
 * Outcome. The first match wins, so the order of the checks is part of the result. Apart from one
 * random generator per thread, nothing here keeps state between calls.
 */
#include "queue/retry.h"

#include <algorithm>
#include <random>

#include "platform/sys_error.h"
#include "queue/errors.h"

namespace kavelo::queue {

using core::Code;
using core::WaitReason;

Duration RetryDelay(const RetryTiming& t, int n, Duration server_wait) {
  if (server_wait > Duration::zero()) return std::min(server_wait, kMaxServerWait);
  int shift = std::clamp(n, 0, 16);
  int64_t ticks = 0;
  // With a backoff of 500 ms, n = 1 gives 1 s, n = 5 gives 16 s and n = 6 gives 32 s, cut to 30 s
  // by the default ceiling. Signed overflow would be undefined, so the product is checked; an
  // overflow or a result of zero or less becomes max_backoff.
  bool overflow = __builtin_mul_overflow(t.backoff.count(), int64_t{1} << shift, &ticks);
  Duration d(ticks);
  if (overflow || d > t.max_backoff || d <= Duration::zero()) d = t.max_backoff;
  if (t.backoff > Duration::zero()) {
    // A generator per thread needs no lock. The jitter is added after the cap, so a wait may
    // exceed max_backoff by up to one backoff.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<int64_t> jitter(0, t.backoff.count());
    d += Duration(jitter(rng));
  }
  return d;
}

Err SleepRetry(const Context& ctx, const RetryTiming& t, int n, Duration server_wait) {
  Duration d = RetryDelay(t, n, server_wait);
  if (t.sleep) return t.sleep(ctx, d);
  return Sleep(ctx, d);
}

Err SourceError(const Err& err) {
  // An error that already has a user-facing code passes unchanged, so translating twice gives the
  // same result.
  if (!err || core::AsError(err) != nullptr) return err;
  if (errors::Is(err, ErrSourceChanged) || errors::IsCancellation(err)) return err;
  if (platform::IsNotExist(err)) return UserError(Code::kSourceMissing);
  return UserError(Code::kSourceUnreadable, false, err);
}

namespace {

Outcome Cancelled() { return {Outcome::Kind::kCancelled, WaitReason::kNone, {}}; }
Outcome Gone() { return {Outcome::Kind::kGone, WaitReason::kNone, {}}; }
Outcome Wait(WaitReason r) { return {Outcome::Kind::kWait, r, {}}; }
Outcome Failed(Err e) { return {Outcome::Kind::kFailed, WaitReason::kNone, std::move(e)}; }
Outcome Failed(Code code, bool retryable) { return Failed(UserError(code, retryable)); }

Outcome FromUserError(const Err& err, const core::Error& ue) {
  switch (ue.code()) {
    case Code::kOffline:
    case Code::kRateLimited:
      return Wait(WaitReason::kOffline);
    case Code::kKeyStore:
      return Wait(ue.retryable() ? WaitReason::kOffline : WaitReason::kGraph);
    case Code::kNotFound:
    case Code::kKeyMissing:
    case Code::kBoxNotOpen:
      return Gone();
    case Code::kFilesConsent:
      return Wait(WaitReason::kFiles);
    case Code::kNotSignedIn:
    case Code::kSessionExpired:
      return Wait(WaitReason::kSignin);
    case Code::kGraphInteraction:
      return Wait(WaitReason::kGraph);
    default:
      return Failed(err);
  }
}

Outcome FromServerError(const api::Error& e) {
  const std::string& c = e.code;
  int s = e.status;
  // Must come before the Transient check: storage that answered with a status, such as 403, fails
  // the job, while status 0 goes on and ends as a wait.
  if (c == "upload_failed" && s != 0) return Failed(Code::kUploadFailed, true);
  if (api::Transient(e)) return Wait(WaitReason::kOffline);
  if (s == 401) return Wait(WaitReason::kSignin);
  if (s == 404 || c == "box_not_open") return Gone();
  if (c == "limit_exceeded") return Failed(Code::kLimitExceeded, false);
  if (c == "tenant_blocked") return Failed(Code::kTenantBlocked, false);
  if (c == "tenant_not_admitted") return Failed(Code::kTenantNotAdmitted, false);
  if (c == "volume_exceeded") return Failed(Code::kVolumeExceeded, false);
  if (c == "client_outdated" || s == 426) return Failed(Code::kClientOutdated, false);
  if (c == "incomplete" || c == "size_mismatch" || c == "file_conflict" || c == "upload_closed" ||
      c == "invalid_parts" || c == "invalid_upload_mode")
    return Failed(Code::kUploadFailed, true);
  return Failed(Code::kServer, true);
}

}  // namespace

Outcome Classify(const Err& err) {
  if (errors::IsCancellation(err)) return Cancelled();
  if (errors::Is(err, ErrBoxGone)) return Gone();
  if (errors::Is(err, ErrSourceChanged)) return Failed(Code::kSourceChanged, false);
  // Checked before api::Error, so the user-facing error decides when err holds both.
  if (const core::Error* ue = core::AsError(err)) return FromUserError(err, *ue);
  if (const api::Error* ae = errors::As<api::Error>(err)) return FromServerError(*ae);
  return Failed(UserError(Code::kInternal, false, err));
}

Err FailedFromJournal(std::string_view code) {
  std::optional<Code> c = core::ParseCode(code);
  Code known = c.value_or(Code::kInternal);
  // Testing c first keeps an unknown code from being retryable.
  bool retryable = c && (*c == Code::kUploadFailed || *c == Code::kSourceUnreadable || *c == Code::kServer);
  // An unknown code keeps the internal message but not a code that the
  // program cannot name.
  return UserError(known, retryable);
}

}  // namespace kavelo::queue
