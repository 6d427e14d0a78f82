// Collects file paths from several launches and hands them on together. The
// file-manager entry starts the program once per selected file, each start
// after the first handing its path to the running instance; the batcher
// turns such a burst into one offer. A batch is handed on once no path has
// been added for the quiet time, or at once when it reaches 1,000 paths.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kavelo::launch {

class Batcher {
 public:
  using FlushFunc = std::function<void(std::vector<std::string>)>;

  // flush receives each batch (never an empty one) on the batcher's timer
  // thread, or on the caller's thread of the Add that filled it; it is never
  // called with the lock held, so a slow flush does not hold up Add. An
  // empty flush drops the batches.
  Batcher(std::chrono::milliseconds window, FlushFunc flush);
  // Stops the timer; a batch not yet handed on is dropped.
  ~Batcher();
  Batcher(const Batcher&) = delete;
  Batcher& operator=(const Batcher&) = delete;

  // Adds paths to the current batch (a path already in it is skipped) and
  // restarts the quiet time. An empty list changes nothing.
  void Add(const std::vector<std::string>& paths);

  // Stops the timer thread and drops the batch not yet handed on; later Adds
  // are ignored. Waits for a flush running on the timer thread.
  void Stop();

  // For tests: a batcher without a timer thread, on a clock the test moves.
  // Poll() then does the timer's work on the caller's thread: it hands the
  // batch on when its quiet time has passed by that clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static std::unique_ptr<Batcher> Manual(std::chrono::milliseconds window, FlushFunc flush, Clock clock);
  void Poll();

 private:
  Batcher(std::chrono::milliseconds window, FlushFunc flush, Clock clock);
  void fire();
  void timerLoop();
  // Takes the batch when its time has come; call with mu_ held.
  std::vector<std::string> takeDue();

  const std::chrono::milliseconds window_;
  const FlushFunc flush_;
  const Clock clock_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::string> paths_;
  std::unordered_set<std::string> seen_;
  std::optional<std::chrono::steady_clock::time_point> due_;  // the running timer, if any
  bool stopped_ = false;
  std::thread timer_;
};

}  // namespace kavelo::launch
