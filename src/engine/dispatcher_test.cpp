#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatcher.h"

namespace kavelo::engine {
namespace {

using core::Event;
using core::EventType;

// Events carry their number in a BoxChange's id.
void EmitN(Dispatcher& d, int n) { d.Emit(EventType::kBoxes, Time{}, core::BoxChange{std::to_string(n)}); }
int NumberOf(const Event& e) { return std::stoi(std::get<core::BoxChange>(e.data).box_id); }

// Collects what one handler receives and lets a test wait for a count.
class Seen {
 public:
  void Add(int n) {
    std::lock_guard lock(mu_);
    got_.push_back(n);
    cond_.notify_all();
  }
  std::vector<int> WaitFor(size_t count) {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return got_.size() >= count; });
    return got_;
  }
  std::vector<int> Now() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  std::vector<int> got_;
};

TEST(Dispatcher, DeliversInEmissionOrderToEverySubscriber) {
  Dispatcher d;
  Seen a, b;
  auto ua = d.Subscribe([&](const Event& e) { a.Add(NumberOf(e)); });
  auto ub = d.Subscribe([&](const Event& e) { b.Add(NumberOf(e)); });
  for (int i = 0; i < 200; ++i) EmitN(d, i);
  d.Close();
  std::vector<int> want(200);
  for (int i = 0; i < 200; ++i) want[i] = i;
  EXPECT_EQ(a.Now(), want);
  EXPECT_EQ(b.Now(), want);
}

TEST(Dispatcher, KeepsEachEmittersOrderAcrossThreads) {
  Dispatcher d;
  Seen seen;
  std::atomic<int> running{0}, max_running{0};
  auto u = d.Subscribe([&](const Event& e) {
    int now = ++running;
    max_running = std::max(max_running.load(), now);
    seen.Add(NumberOf(e));
    --running;
  });
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t)
    emitters.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) EmitN(d, t * 1000 + i);
    });
  for (auto& t : emitters) t.join();
  d.Close();
  std::vector<int> got = seen.Now();
  ASSERT_EQ(got.size(), 1000u);
  int last[4] = {-1, -1, -1, -1};
  for (int n : got) {
    EXPECT_GT(n % 1000, last[n / 1000]);
    last[n / 1000] = n % 1000;
  }
  EXPECT_EQ(max_running.load(), 1);  // a handler never runs twice at once
}

TEST(Dispatcher, EventsAfterCloseAreDropped) {
  Dispatcher d;
  Seen seen;
  auto u = d.Subscribe([&](const Event& e) { seen.Add(NumberOf(e)); });
  EmitN(d, 1);
  d.Close();
  EmitN(d, 2);
  d.Close();  // twice is harmless
  EXPECT_EQ(seen.Now(), std::vector<int>{1});
}

TEST(Dispatcher, SelfUnsubscribeStopsOnlyThatHandler) {
  Dispatcher d;
  Seen a, b;
  core::Unsubscribe ua;
  std::mutex mu;
  {
    std::lock_guard lock(mu);
    ua = d.Subscribe([&](const Event& e) {
      a.Add(NumberOf(e));
      std::lock_guard l(mu);
      ua();
      ua();  // twice is harmless
    });
  }
  auto ub = d.Subscribe([&](const Event& e) { b.Add(NumberOf(e)); });
  for (int i = 1; i <= 3; ++i) EmitN(d, i);
  d.Close();
  EXPECT_EQ(a.Now(), std::vector<int>{1});
  EXPECT_EQ(b.Now(), (std::vector<int>{1, 2, 3}));
}

TEST(Dispatcher, HandlersMayEmitSubscribeAndCloseWithoutDeadlock) {
  Dispatcher d;
  Seen outer, inner;
  std::vector<core::Unsubscribe> later;
  auto u = d.Subscribe([&](const Event& e) {
    int n = NumberOf(e);
    outer.Add(n);
    if (n == 1) {
      EmitN(d, 2);  // emitted from inside a handler: delivered after this one
      later.push_back(d.Subscribe([&](const Event& e2) { inner.Add(NumberOf(e2)); }));
    }
    if (n == 2) d.Close();  // from the delivery thread: must not wait for itself
  });
  EmitN(d, 1);
  EXPECT_EQ(outer.WaitFor(2), (std::vector<int>{1, 2}));
  EXPECT_EQ(inner.WaitFor(1), std::vector<int>{2});  // subscribed during 1, sees 2 only
  d.Close();
  EmitN(d, 3);
  EXPECT_EQ(outer.Now().size(), 2u);
}

TEST(Dispatcher, CloseGivesUpOnAStuckHandler) {
  auto d = std::make_unique<Dispatcher>();
  Seen seen;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto u = d->Subscribe([&, released](const Event& e) {
    if (NumberOf(e) == 1) released.wait();
    seen.Add(NumberOf(e));
  });
  auto other = d->Subscribe([](const Event&) {});
  EmitN(*d, 1);
  EmitN(*d, 2);
  d->Close();  // returns although event 1 is still being handled
  EXPECT_TRUE(seen.Now().empty());
  d.reset();
  other();  // ending a subscription after the dispatcher is gone is harmless
  release.set_value();
  // The events queued before Close are still delivered in the background.
  EXPECT_EQ(seen.WaitFor(2), (std::vector<int>{1, 2}));
  u();
}

TEST(Dispatcher, EmptyHandlerIsIgnored) {
  Dispatcher d;
  auto u = d.Subscribe(nullptr);
  EmitN(d, 1);
  d.Close();
  u();
}

}  // namespace
}  // namespace kavelo::engine
