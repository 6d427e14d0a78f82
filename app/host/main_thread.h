// Work for the toolkit's main thread, from any thread.
//
// Everything of GTK, WebKit and JavaScriptCore in this process is made, used
// and released on the thread that runs the main loop. A task that needs the
// toolkit posts its work here; the work then runs on that thread only, also
// while the loop is not running (during Close, when the main thread drives
// the loop by hand and leaves it unowned in between).
#pragma once

#include <functional>
#include <thread>

namespace kavelo::host {

class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread();

  bool IsCurrent() const { return std::this_thread::get_id() == id_; }

  // Runs fn at once on the main thread; from any other thread, queues it on
  // the default main context, where the main thread runs it at its next
  // iteration.
  void Run(std::function<void()> fn) const;

 private:
  std::thread::id id_;
};

}  // namespace kavelo::host
