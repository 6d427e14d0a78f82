#include "base/thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kavelo {
namespace {

// A count that the started threads take down; Wait returns at zero.
struct Countdown {
  std::mutex mu;
  std::condition_variable cv;
  int left = 0;
  void Done() {
    std::lock_guard lock(mu);
    if (--left == 0) cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return left == 0; });
  }
};

// The engine's pattern: a few threads that end at once, the starter
// waiting on a condition variable until each has said so, many times over.
// Under MinGW a late detach of such threads loses a wake-up now and then
// (this then hangs) or crashes; started detached, every round ends.
TEST(StartDetachedThread, ShortThreadsNeverLoseAWakeUp) {
  constexpr int kRounds = 500, kThreads = 3;
  for (int round = 0; round < kRounds; ++round) {
    auto countdown = std::make_shared<Countdown>();
    countdown->left = kThreads;
    for (int i = 0; i < kThreads; ++i) StartDetachedThread([countdown] { countdown->Done(); });
    countdown->Wait();
  }
}

TEST(StartDetachedThread, RunsOnAnotherThreadAndReleasesWhatItHolds) {
  auto countdown = std::make_shared<Countdown>();
  countdown->left = 1;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::thread::id ran_on;
  StartDetachedThread([countdown, held = std::move(held), &ran_on] {
    ran_on = std::this_thread::get_id();
    countdown->Done();
  });
  countdown->Wait();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The function goes with its thread: once the thread has let go, nothing
  // of what it captured is left.
  while (!watch.expired()) std::this_thread::yield();
}

}  // namespace
}  // namespace kavelo
