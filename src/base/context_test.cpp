/*
 * Checks how endings travel through the context tree and what a registration guarantees. The tests
 * cancel by hand, let short deadlines pass, or end a context from a second thread while the first
 * one waits.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace kavelo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithCancel(parent);
  std::atomic<int> calls = 0;
  auto reg = child.OnDone([&] { calls++; });
  EXPECT_FALSE(child.Done());
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), errors::Canceled);
  EXPECT_EQ(calls, 1);
  // Repeated cancels must not run the callback again.
  cancel();
  child_cancel();
  EXPECT_EQ(calls, 1);
  // A registration on an ended context runs at once.
  auto late = child.OnDone([&] { calls++; });
  // The callback ran inside OnDone itself, on this thread, so no waiting is needed.
  EXPECT_EQ(calls, 2);
  // A child of an ended parent starts ended.
  auto [grandchild, gc] = WithCancel(child);
  EXPECT_EQ(grandchild.Err(), errors::Canceled);
}

// Endings go down the tree, never up.
TEST(Context, ChildCancelLeavesParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithCancel(parent);
  child_cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancel();
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  // The 10 seconds are an upper bound; true means the 20 ms deadline ended the wait.
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_EQ(ctx.Err(), errors::DeadlineExceeded);
  // A deadline in the past ends the context before WithTimeout returns, without the timer thread.
  auto [past, c2] = WithTimeout(Context::Background(), -1s);
  EXPECT_EQ(past.Err(), errors::DeadlineExceeded);
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = WithTimeout(Context::Background(), 1h);
  auto [child, c2] = WithTimeout(parent, 2h);
  // The child asked for 2 hours but reports the parent's 1 hour, to the exact time point.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
}

TEST(Context, WithoutCancelIgnoresParent) {
  auto [parent, cancel] = WithTimeout(Context::Background(), 1h);
  Context detached = WithoutCancel(parent);
  cancel();
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  // A detached context can still be given a deadline of its own.
  auto [own, c2] = WithTimeout(detached, 30s);
  EXPECT_FALSE(own.Done());
}

TEST(Context, SleepWakesOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  // The hour makes sure that the cancel, and not the passing of time, ends the sleep.
  EXPECT_EQ(Sleep(ctx, 1h), errors::Canceled);
  t.join();
  EXPECT_FALSE(Sleep(Context::Background(), 1ms));
}

TEST(Context, StopWaitsForRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Atomic because the callback runs on thread t while this thread reads them.
  std::atomic<bool> entered = false, finished = false;
  auto reg = ctx.OnDone([&] {
    entered = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread t([cancel = cancel] { cancel(); });
  while (!entered) std::this_thread::yield();
  // The loop above guarantees that the callback has started, so Stop has to wait out its 50 ms
  // pause; if it returned early, finished would still be false.
  reg.Stop();
  EXPECT_TRUE(finished);
  t.join();
}

TEST(Context, StopBeforeEndDropsCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool called = false;
  {
    // The registration's destructor runs at the end of this block and removes the callback before
    // the cancel.
    auto reg = ctx.OnDone([&] { called = true; });
  }
  cancel();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kavelo
