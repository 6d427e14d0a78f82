/*
 * Runs the context tree: each Context points to a shared ContextState, and every ending, by
 * cancel, deadline or parent, goes through End. End marks the state done, wakes waiters, runs the
 * callbacks and then ends the children. Deadlines are entries in one process-wide Timer whose
 * thread calls End when they pass. Callbacks run with no state lock or timer lock held by this
 * code, which lets them call back into contexts and the timer.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.h"

namespace kavelo {
namespace detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// Shared by all copies of a Context; mu guards the fields. Once done is set it is never cleared,
// and err no longer changes.
struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Err err;
  std::optional<std::chrono::system_clock::time_point> deadline;
  // Starts at 1 because WithDeadline uses id 0 for the callback that takes its entry off the
  // timer.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Weak, so a parent does not keep its children alive; End skips those that are gone.
  std::vector<std::weak_ptr<ContextState>> children;
  // While the callbacks of an ending run on a thread, its id; other threads
  // that stop a registration wait until running_ is false.
  bool running = false;
  std::thread::id runner;
  uint64_t timer_key = 0;
};

namespace {

void End(const std::shared_ptr<ContextState>& s, const Err& err);

// One thread serves every deadline of the process.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();  // never destroyed: contexts may outlive statics
    return *t;
  }

  uint64_t Add(SteadyTime at, std::weak_ptr<ContextState> s) {
    std::lock_guard lock(mu_);
    if (!thread_started_) {
      StartDetachedThread([this] { Loop(); });
      thread_started_ = true;
    }
    uint64_t key = ++seq_;
    // The key makes entries with the same time distinct, and the map order puts the earliest
    // deadline first.
    entries_.emplace(std::make_pair(at, key), std::move(s));
    // Wakes Loop even when the new entry is not the first; it then looks again at which deadline
    // is earliest.
    cv_.notify_one();
    return key;
  }

  void Remove(SteadyTime at, uint64_t key) {
    std::lock_guard lock(mu_);
    entries_.erase(std::make_pair(at, key));
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      if (first->first.first > std::chrono::steady_clock::now()) {
        // A copy: Remove may erase the entry while this waits.
        SteadyTime at = first->first.first;
        cv_.wait_until(lock, at);
        continue;
      }
      // The entry is weak, so a context nobody holds any more is dropped here without being ended.
      auto s = first->second.lock();
      entries_.erase(first);
      // End runs the callback that calls Remove, which locks mu_ too; holding it here would
      // deadlock. That Remove then finds nothing to erase.
      lock.unlock();
      if (s) End(s, errors::DeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<SteadyTime, uint64_t>, std::weak_ptr<ContextState>> entries_;
  uint64_t seq_ = 0;
  bool thread_started_ = false;
};

// The first ending wins: a later cancel or deadline returns at once, leaving err as it was.
// Callbacks run in order of id on the calling thread, and all of them return before any child is
// ended.
void End(const std::shared_ptr<ContextState>& s, const Err& err) {
  std::map<uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<ContextState>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->done) return;
    s->done = true;
    s->err = err;
    callbacks.swap(s->callbacks);
    children.swap(s->children);
    // Set under the same lock that takes the callbacks away. Otherwise Stop could find its
    // callback gone and running still false, and return while the callback is about to run.
    s->running = true;
    s->runner = std::this_thread::get_id();
  }
  // Wakes WaitFor before the callbacks run, so waiters do not depend on how long those take. The
  // second notify is for Stop.
  s->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
  {
    std::lock_guard lock(s->mu);
    s->running = false;
  }
  s->cv.notify_all();
  for (auto& w : children) {
    if (auto c = w.lock()) End(c, err);
  }
}

std::shared_ptr<ContextState> NewChild(const Context& parent) {
  auto s = std::make_shared<ContextState>();
  const auto& p = parent.state();
  // Held across both the check and the insertion, so the parent cannot end in between and miss the
  // child.
  std::lock_guard lock(p->mu);
  s->deadline = p->deadline;
  if (p->done) {
    s->done = true;
    s->err = p->err;
  } else {
    // Drop the entries of children that are gone, so a long-lived parent
    // does not collect them.
    std::erase_if(p->children, [](const std::weak_ptr<ContextState>& w) { return w.expired(); });
    p->children.push_back(s);
  }
  return s;
}

CancelFunc CancelOf(const std::shared_ptr<ContextState>& s) {
  // The cancel function does not keep the state alive; once that is gone, calling it does nothing.
  std::weak_ptr<ContextState> w = s;
  return [w] {
    if (auto s = w.lock()) End(s, errors::Canceled);
  };
}

}  // namespace
}  // namespace detail

using detail::ContextState;

OnDoneRegistration& OnDoneRegistration::operator=(OnDoneRegistration&& o) noexcept {
  if (this != &o) {
    Stop();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void OnDoneRegistration::Stop() {
  if (!state_) return;
  // Moving the state out makes a second Stop, such as the destructor's, return at once.
  auto s = std::move(state_);
  std::unique_lock lock(s->mu);
  // Still in the map means the ending has not taken it, so it will never run and there is nothing
  // to wait for.
  if (s->callbacks.erase(id_) > 0) return;
  // Waiting here would deadlock, as running turns false only after this callback returns.
  if (s->runner == std::this_thread::get_id()) return;  // stopped from inside a callback
  s->cv.wait(lock, [&] { return !s->running; });
}

Context Context::Background() {
  // Allocated once and never freed, so it stays usable while other statics are destroyed.
  static auto* s = new std::shared_ptr<ContextState>(std::make_shared<ContextState>());
  return Context(*s);
}

Err Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

std::optional<std::chrono::system_clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<std::chrono::nanoseconds> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - std::chrono::system_clock::now();
  // A deadline already passed gives 0, not a negative duration.
  return std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0));
}

OnDoneRegistration Context::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return OnDoneRegistration(state_, id);
    }
  }
  // Called after the lock is released, so fn may use this context. The empty registration returned
  // has nothing to stop.
  fn();
  return {};
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->done; });
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = detail::NewChild(parent);
  return {Context(s), detail::CancelOf(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, std::chrono::system_clock::time_point deadline) {
  auto s = detail::NewChild(parent);
  bool expired = false;
  {
    std::lock_guard lock(s->mu);
    // A deadline can only be brought forward. With a parent ending in 1 hour and 2 hours asked
    // for, the child keeps the 1 hour and needs no timer entry: the parent's end reaches it.
    if (!s->deadline || deadline < *s->deadline) {
      s->deadline = deadline;
      if (!s->done) {
        auto left = deadline - std::chrono::system_clock::now();
        if (left <= std::chrono::nanoseconds(0)) {
          expired = true;
        } else {
          // The remaining wall-clock time is carried over to the steady clock, so a later change
          // of the system time does not move the moment the timer fires.
          auto at = std::chrono::steady_clock::now() + left;
          // Takes the timer's lock while s->mu is held. Loop releases its lock before End takes a
          // state's, so the two are never taken in opposite order.
          s->timer_key = detail::Timer::Get().Add(at, s);
          auto key = s->timer_key;
          // Cancelling early takes the entry off the timer.
          s->callbacks.emplace(0, [at, key] { detail::Timer::Get().Remove(at, key); });
        }
      }
    }
  }
  // Done after the block because End locks s->mu itself.
  if (expired) detail::End(s, errors::DeadlineExceeded);
  return {Context(s), detail::CancelOf(s)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, std::chrono::system_clock::now() +
                                  std::chrono::duration_cast<std::chrono::system_clock::duration>(timeout));
}

// A fresh state with no link to the parent, not even its deadline.
Context WithoutCancel(const Context&) { return Context(std::make_shared<ContextState>()); }

Err Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  if (ctx.WaitFor(d)) return ctx.Err();
  return {};
}

}  // namespace kavelo
