// One ordered stream of the engine's and the queue's events, delivered to
// every subscriber on a single delivery thread of its own. Emitting never
// blocks on a subscriber and never calls one, so any thread may emit while
// holding its own locks, and subscribers may call back into the engine.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/time.h"
#include "core/event.h"

namespace kavelo::engine {

class Dispatcher {
 public:
  // Starts the delivery thread.
  Dispatcher();
  // Closes the dispatcher when that was not done yet.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Queues one event (dropped silently once closed). Constant time apart
  // from growing the queue; no work per subscriber.
  void Emit(core::EventType type, Time time, core::EventData data);

  // Registers a handler; from the next event on it receives every event.
  // The returned function ends the subscription (twice is harmless, and so
  // is calling it after the dispatcher is gone). A handler must not wait for
  // another event to be delivered.
  core::Unsubscribe Subscribe(core::EventHandler handler);

  // Accepts no further events and waits until the events already queued
  // are delivered, or at most wait. A handler still running after that
  // keeps the delivery thread, which then ends on its own.
  void Close(std::chrono::milliseconds wait = std::chrono::seconds(3));

 private:
  struct State;
  static void Deliver(std::shared_ptr<State> s);

  std::shared_ptr<State> state_;
  std::mutex join_mu_;  // serialises joining or detaching thread_
  std::thread thread_;
  std::thread::id delivery_id_;
};

}  // namespace kavelo::engine
