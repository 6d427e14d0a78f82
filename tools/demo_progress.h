// Follows the queue's events for the demo's jobs and prints their progress:
// a line per second while bytes move, and a line per file that is done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/event.h"

namespace kavelo::demo {

class Progress {
 public:
  // names: the display name of every job's file identifier.
  Progress(std::ostream& out, std::map<std::string, std::string> names);

  // The queue's event sink. It only records: the queue calls it under its
  // own lock, so printing waits for Wait.
  void OnEvent(const core::Event& e);

  // Prints progress until every job has left the queue as done. Fails when
  // a job failed or left without finishing, or when ctx ends.
  Err Wait(const Context& ctx);

 private:
  struct Pending {
    std::vector<std::string> lines;
    Err failure;
  };
  void FailLocked(const std::string& id, const std::string& why);

  std::ostream& out_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> names_;
  std::set<std::string> open_;        // jobs not yet gone
  std::map<std::string, int64_t> sizes_;
  std::map<std::string, std::string> waits_;  // last wait reason printed per job
  std::vector<std::string> lines_;    // per-file lines not yet printed
  core::Totals totals_;
  bool totals_changed_ = false;
  Err failure_;
};

}  // namespace kavelo::demo
