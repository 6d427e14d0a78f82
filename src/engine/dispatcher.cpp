#include "engine/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace kavelo::engine {

struct Dispatcher::State {
  std::mutex mu;
  std::condition_variable cond;     // an event was queued or the dispatcher closed
  std::deque<core::Event> queue;    // oldest first; unbounded
  std::map<uint64_t, core::EventHandler> subs;
  uint64_t next_id = 0;
  bool closed = false;
  bool stopped = false;             // the delivery thread has ended
  std::condition_variable stopped_cond;
};

Dispatcher::Dispatcher() : state_(std::make_shared<State>()) {
  // The thread holds its own reference to the state, so that a thread still
  // delivering after Close gave up waiting never touches freed memory.
  thread_ = std::thread(&Dispatcher::Deliver, state_);
  delivery_id_ = thread_.get_id();
}

Dispatcher::~Dispatcher() {
  bool closed;
  {
    std::lock_guard lock(state_->mu);
    closed = state_->closed;
  }
  if (!closed) Close();
  std::lock_guard join_lock(join_mu_);
  if (!thread_.joinable()) return;
  // The thread sets stopped under the lock as the last thing it does, so
  // while the lock is held and stopped is false it is still running: it is
  // detached only then (stuck in a handler). MinGW's thread library does not
  // survive detaching a thread that has already ended (base/thread.h).
  std::unique_lock lock(state_->mu);
  if (state_->stopped) {
    lock.unlock();
    thread_.join();
  } else {
    thread_.detach();
  }
}

void Dispatcher::Emit(core::EventType type, Time time, core::EventData data) {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return;
  state_->queue.push_back(core::Event{type, time, std::move(data)});
  state_->cond.notify_one();
}

core::Unsubscribe Dispatcher::Subscribe(core::EventHandler handler) {
  if (!handler) return [] {};
  std::lock_guard lock(state_->mu);
  uint64_t id = state_->next_id++;
  state_->subs.emplace(id, std::move(handler));
  std::weak_ptr<State> weak = state_;
  return [weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      s->subs.erase(id);
    }
  };
}

void Dispatcher::Close(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mu);
  if (!state_->closed) {
    state_->closed = true;
    state_->cond.notify_all();
  }
  // Called from a handler, the delivery thread would wait for itself.
  if (std::this_thread::get_id() == delivery_id_) return;
  bool stopped = state_->stopped_cond.wait_for(lock, wait, [&] { return state_->stopped; });
  lock.unlock();
  std::lock_guard join_lock(join_mu_);
  if (stopped && thread_.joinable()) thread_.join();
}

void Dispatcher::Deliver(std::shared_ptr<State> s) {
  for (;;) {
    core::Event ev;
    std::vector<core::EventHandler> handlers;
    {
      std::unique_lock lock(s->mu);
      s->cond.wait(lock, [&] { return !s->queue.empty() || s->closed; });
      if (s->queue.empty()) break;  // closed and drained
      ev = std::move(s->queue.front());
      s->queue.pop_front();
      // A copy per event: a handler that subscribes or unsubscribes while
      // being called takes effect from the next event.
      handlers.reserve(s->subs.size());
      for (const auto& [id, h] : s->subs) handlers.push_back(h);
    }
    for (const auto& h : handlers) h(ev);
  }
  std::lock_guard lock(s->mu);
  s->stopped = true;
  s->stopped_cond.notify_all();
}

}  // namespace kavelo::engine
