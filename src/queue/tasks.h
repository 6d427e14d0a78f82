// Small threading helpers of the queue: a counter of running tasks, a
// one-shot signal, and a group of threads that is joined as a whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace kavelo::queue {

class WaitGroup {
 public:
  void Add(int n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  // Waits until the count is zero or ctx ends; true when the count reached zero.
  bool Wait(const Context& ctx) {
    auto reg = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0 || ctx.Done(); });
    return count_ == 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class Signal {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Threads started by one step; Wait joins them all. Finished threads are
// joined as new ones start, so a long step keeps only a few around.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Go(std::function<void()> fn) {
    Reap();
    auto entry = std::make_unique<Entry>();
    Entry* e = entry.get();
    e->thread = std::thread([e, fn = std::move(fn)] {
      fn();
      e->finished.store(true, std::memory_order_release);
    });
    tasks_.push_back(std::move(entry));
  }

  void Wait() {
    for (auto& e : tasks_) e->thread.join();
    tasks_.clear();
  }

 private:
  struct Entry {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  void Reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->finished.load(std::memory_order_acquire)) {
        (*it)->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::list<std::unique_ptr<Entry>> tasks_;
};

}  // namespace kavelo::queue
