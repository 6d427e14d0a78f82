// Back-off, the server-call retry, the translation of source failures and
// the classification of a run's error; and the pools of chunk buffers.
#include "queue/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sys_error.h"
#include "queue/errors.h"
#include "queue/slots.h"

namespace kavelo::queue {
namespace {

using namespace std::chrono_literals;
using core::Code;
using core::WaitReason;
using Kind = Outcome::Kind;

TEST(RetryDelay, ServerWaitIsCutAndTakenWithoutJitter) {
  RetryTiming t;  // 500 ms, 30 s
  // 300 s is above kMaxServerWait and becomes 120 s; 2 s comes back as it is, even for n = 3,
  // where the back-off would be 4 s. Equality can be exact because this path adds no jitter.
  EXPECT_EQ(RetryDelay(t, 1, 300s), 120s);
  EXPECT_EQ(RetryDelay(t, 3, 2s), 2s);
  // The jitter is random, so the delay can only be bounded: at least the capped product, at most
  // 500 ms more. For n = 5 that is 16 s to 16.5 s; from n = 6 on the product passes the ceiling
  // and the range stays 30 s to 30.5 s.
  for (int n = 1; n <= 8; ++n) {
    Duration want = std::min<Duration>(500ms * (1 << n), 30s);
    Duration d = RetryDelay(t, n, 0s);
    EXPECT_GE(d, want) << n;
    EXPECT_LE(d, want + 500ms) << n;
  }
  // A product that overflows takes the ceiling.
  RetryTiming huge{Duration(int64_t{1} << 60), 30s, {}};
  // 2^60 ticks times 2^16 does not fit in 64 bits. There is only a lower bound, as the jitter can
  // add up to the whole backoff.
  EXPECT_GE(RetryDelay(huge, 16, 0s), 30s);
}

TEST(WithRetry, TransientServerErrorsAreCalledSixTimes) {
  std::vector<Duration> waits;
  // The hook records each wait and returns at once, so no real time is spent on back-off. Its
  // empty Err lets WithRetry go on; an error would end the loop.
  RetryTiming t{500ms, 30s, [&](const Context&, Duration d) {
                  waits.push_back(d);
                  return Err();
                }};
  int calls = 0;
  Err err = WithRetry(Context::Background(), t, [&] {
    ++calls;
    return api::NewError(503, "http_503");
  });
  EXPECT_EQ(calls, 6);
  // One wait fewer than calls: after the sixth failure WithRetry returns without sleeping.
  EXPECT_EQ(waits.size(), 5u);
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->status, 503);

  // A value result, once it succeeds.
  calls = 0;
  waits.clear();
  Result<int> r = WithRetry(Context::Background(), t, [&]() -> Result<int> {
    if (++calls < 3) return api::NewError(429, "rate_limited", {}, 2s);
    return 7;
  });
  EXPECT_EQ(r.value_or(0), 7);
  // Calls 1 and 2 fail and call 3 returns 7, hence two waits. The retry_after of 2 s reaches the
  // hook unchanged both times, without doubling or jitter.
  EXPECT_EQ(waits, (std::vector<Duration>{2s, 2s}));

  // Not retried: a non-transient status and a failure that is not the server's.
  for (Err e : {api::NewError(409, "version_conflict"), errors::New("token")}) {
    calls = 0;
    Err got = WithRetry(Context::Background(), t, [&] {
      ++calls;
      return e;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, e);
  }

  // A cancelled wait returns the cancellation.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // With no sleep hook, SleepRetry uses kavelo::Sleep, which sees the ended context. The lambda
  // does not look at ctx, so it still runs once and fails with a transient error; the cancellation
  // then replaces that error.
  RetryTiming real{1ms, 1ms, {}};
  Err c = WithRetry(ctx, real, [] { return api::NewError(0, "network"); });
  EXPECT_EQ(c, errors::Canceled);
}

TEST(SourceError, Translation) {
  Err missing = platform::NewSysError("open", "/x", ENOENT);
  Err denied = platform::NewSysError("open", "/x", EACCES);
  Err user = core::NewError(Code::kFilesConsent, "toestemming");
  EXPECT_FALSE(SourceError(Err()));
  EXPECT_EQ(SourceError(ErrSourceChanged), ErrSourceChanged);
  EXPECT_EQ(SourceError(errors::Canceled), errors::Canceled);
  EXPECT_EQ(SourceError(user), user);
  // The wrap shows that a missing file is recognised inside a chain of errors too.
  Err missing_err = SourceError(errors::Wrap("lezen: %w", missing));
  const core::Error* m = core::AsError(missing_err);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code(), Code::kSourceMissing);
  EXPECT_EQ(m->message(), "Het bestand staat niet meer op die plek.");
  // The code alone tells the whole story here, so no cause is kept; the EACCES case below does
  // keep the system error.
  EXPECT_FALSE(m->cause());
  EXPECT_FALSE(m->retryable());
  Err denied_err = SourceError(denied);
  const core::Error* u = core::AsError(denied_err);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->code(), Code::kSourceUnreadable);
  EXPECT_EQ(u->cause(), denied);
}

TEST(Classify, Outcomes) {
  // One row of the table. code and retryable count only for kFailed; the other rows fill in
  // kInternal and false, which the loop does not compare.
  struct Case {
    const char* name;
    Err err;
    Kind kind;
    WaitReason wait;
    Code code;
    bool retryable;
  };
  auto ue = [](Code c, bool retryable = false) { return core::NewError(c, "x", retryable); };
  // Rows that differ in one field show which check decides. upload_failed fails the job with
  // status 403 but waits with 0; 409 box_not_open is recognised by its code, 426 by its status;
  // 400 with invalid_parts becomes kUploadFailed, while http_400 falls through to kServer. For the
  // key store, retryable turns a wait for kGraph into one for kOffline.
  const Case cases[] = {
      {"cancelled", errors::Wrap("x: %w", errors::Canceled), Kind::kCancelled, WaitReason::kNone, Code::kInternal,
       false},
      {"deadline", errors::DeadlineExceeded, Kind::kCancelled, WaitReason::kNone, Code::kInternal, false},
      {"box gone", ErrBoxGone, Kind::kGone, WaitReason::kNone, Code::kInternal, false},
      {"source changed", ErrSourceChanged, Kind::kFailed, WaitReason::kNone, Code::kSourceChanged, false},
      {"offline", ue(Code::kOffline), Kind::kWait, WaitReason::kOffline, Code::kInternal, false},
      {"rate limited", ue(Code::kRateLimited), Kind::kWait, WaitReason::kOffline, Code::kInternal, false},
      {"key store retryable", ue(Code::kKeyStore, true), Kind::kWait, WaitReason::kOffline, Code::kInternal, false},
      {"key store", ue(Code::kKeyStore), Kind::kWait, WaitReason::kGraph, Code::kInternal, false},
      {"key missing", ue(Code::kKeyMissing), Kind::kGone, WaitReason::kNone, Code::kInternal, false},
      {"files consent", ue(Code::kFilesConsent), Kind::kWait, WaitReason::kFiles, Code::kInternal, false},
      {"session expired", ue(Code::kSessionExpired), Kind::kWait, WaitReason::kSignin, Code::kInternal, false},
      {"graph interaction", ue(Code::kGraphInteraction), Kind::kWait, WaitReason::kGraph, Code::kInternal, false},
      {"other user error", ue(Code::kSourceMissing), Kind::kFailed, WaitReason::kNone, Code::kSourceMissing, false},
      {"storage refusal", api::NewError(403, "upload_failed"), Kind::kFailed, WaitReason::kNone, Code::kUploadFailed,
       true},
      {"storage silent", api::NewError(0, "upload_failed"), Kind::kWait, WaitReason::kOffline, Code::kInternal, false},
      {"server 503", api::NewError(503, "http_503"), Kind::kWait, WaitReason::kOffline, Code::kInternal, false},
      {"server 408", api::NewError(408, "http_408"), Kind::kWait, WaitReason::kOffline, Code::kInternal, false},
      {"server 401", api::NewError(401, "http_401"), Kind::kWait, WaitReason::kSignin, Code::kInternal, false},
      {"server 404", api::NewError(404, "not_found"), Kind::kGone, WaitReason::kNone, Code::kInternal, false},
      {"box not open", api::NewError(409, "box_not_open"), Kind::kGone, WaitReason::kNone, Code::kInternal, false},
      {"limit", api::NewError(413, "limit_exceeded"), Kind::kFailed, WaitReason::kNone, Code::kLimitExceeded, false},
      {"volume", api::NewError(403, "volume_exceeded"), Kind::kFailed, WaitReason::kNone, Code::kVolumeExceeded, false},
      {"tenant", api::NewError(403, "tenant_not_admitted"), Kind::kFailed, WaitReason::kNone, Code::kTenantNotAdmitted,
       false},
      {"outdated", api::NewError(426, "http_426"), Kind::kFailed, WaitReason::kNone, Code::kClientOutdated, false},
      {"incomplete", api::NewError(409, "incomplete"), Kind::kFailed, WaitReason::kNone, Code::kUploadFailed, true},
      {"invalid parts", api::NewError(400, "invalid_parts"), Kind::kFailed, WaitReason::kNone, Code::kUploadFailed,
       true},
      {"other server", api::NewError(400, "http_400"), Kind::kFailed, WaitReason::kNone, Code::kServer, true},
      {"anything else", errors::New("boom"), Kind::kFailed, WaitReason::kNone, Code::kInternal, false},
  };
  for (const Case& c : cases) {
    Outcome o = Classify(c.err);
    EXPECT_EQ(o.kind, c.kind) << c.name;
    EXPECT_EQ(o.wait, c.wait) << c.name;
    if (c.kind != Kind::kFailed) continue;
    const core::Error* e = core::AsError(o.error);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->code(), c.code) << c.name;
    EXPECT_EQ(e->retryable(), c.retryable) << c.name;
    if (c.code != Code::kSourceMissing) {  // that one is the user error as it came
      EXPECT_EQ(e->message(), Message(c.code)) << c.name;
    }
  }
  // Only "internal" keeps the error as its cause.
  EXPECT_EQ(core::AsError(Classify(errors::New("boom")).error)->cause().Text(), "boom");
  // FromServerError builds the new error from a code alone, which drops the api::Error.
  EXPECT_FALSE(core::AsError(Classify(api::NewError(400, "http_400")).error)->cause());
}

TEST(FailedFromJournal, MessagesAndRetryable) {
  struct Case {
    const char* code;
    Code want;
    bool retryable;
  };
  // Three codes that may be retried, two known ones that may not, and a text that ParseCode does
  // not know, which ends as kInternal.
  for (const Case& c :
       {Case{"upload_failed", Code::kUploadFailed, true}, Case{"server", Code::kServer, true},
        Case{"source_unreadable", Code::kSourceUnreadable, true}, Case{"source_changed", Code::kSourceChanged, false},
        Case{"key_unreadable", Code::kKeyUnreadable, false}, Case{"no_such_code", Code::kInternal, false}}) {
    Err err = FailedFromJournal(c.code);
    const core::Error* e = core::AsError(err);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), c.want) << c.code;
    EXPECT_EQ(e->retryable(), c.retryable) << c.code;
    EXPECT_EQ(e->message(), Message(c.want)) << c.code;
    EXPECT_FALSE(e->cause());
  }
  EXPECT_EQ(Message(Code::kKeyUnreadable), Message(Code::kInternal));
}

TEST(SlotPool, SeveralSlotsAreGatheredByOneRunAtATime) {
  SlotPool pool(3, 16);
  // Two runs that each need two slots, with a one-slot run beside them:
  // without the multi token both could hold one slot and wait forever.
  std::atomic<int> rounds = 0;
  // A failing ASSERT_TRUE returns from the lambda only, ending this thread's rounds and not the
  // test. Each round must release its slots, or later Acquire calls would wait without end on the
  // Background context.
  auto many = [&] {
    for (int i = 0; i < 200; ++i) {
      auto s = pool.Acquire(Context::Background(), 2);
      ASSERT_TRUE(s.has_value());
      ASSERT_EQ(s->size(), 2u);
      pool.Release(*s);
      ++rounds;
    }
  };
  auto one = [&] {
    for (int i = 0; i < 200; ++i) {
      auto s = pool.Acquire(Context::Background(), 1);
      ASSERT_TRUE(s.has_value());
      pool.Release(*s);
    }
  };
  std::thread a(many), b(many), c(one);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(rounds.load(), 400);

  // A context that ends gives back what was taken.
  auto held = pool.Acquire(Context::Background(), 2);
  ASSERT_TRUE(held.has_value());
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  // Two of the three slots are held, so a request for three cannot be met and ends with the 20 ms
  // timeout.
  auto more = pool.Acquire(ctx, 3);
  EXPECT_FALSE(more.has_value());
  pool.Release(*held);
  // Asks for the whole pool with a context that does not end: if the failed Acquire had kept the
  // free slot, this would hang rather than fail. For the same reason held must be released first.
  auto all = pool.Acquire(Context::Background(), 3);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  cancel();
}

}  // namespace
}  // namespace kavelo::queue
