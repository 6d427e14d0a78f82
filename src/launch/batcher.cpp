#include "launch/batcher.h"

#include "launch/parse.h"

namespace kavelo::launch {

Batcher::Batcher(std::chrono::milliseconds window, FlushFunc flush)
    : window_(window), flush_(std::move(flush)), clock_([] { return std::chrono::steady_clock::now(); }) {
  timer_ = std::thread([this] { timerLoop(); });
}

Batcher::Batcher(std::chrono::milliseconds window, FlushFunc flush, Clock clock)
    : window_(window), flush_(std::move(flush)), clock_(std::move(clock)) {}

std::unique_ptr<Batcher> Batcher::Manual(std::chrono::milliseconds window, FlushFunc flush, Clock clock) {
  return std::unique_ptr<Batcher>(new Batcher(window, std::move(flush), std::move(clock)));
}

Batcher::~Batcher() { Stop(); }

void Batcher::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    paths_.clear();
    seen_.clear();
    due_.reset();
  }
  wake_.notify_all();
  if (timer_.joinable() && timer_.get_id() != std::this_thread::get_id()) timer_.join();
}

void Batcher::Add(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  {
    std::unique_lock lock(mu_);
    if (stopped_) return;
    for (const auto& p : paths) {
      if (seen_.insert(p).second) paths_.push_back(p);
    }
    if (paths_.size() < kMaxPaths) {
      // Every addition restarts the quiet time.
      due_ = clock_() + window_;
      lock.unlock();
      wake_.notify_all();
      return;
    }
    due_.reset();
  }
  // A full batch goes at once, on this thread.
  fire();
}

void Batcher::fire() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(paths_);
    seen_.clear();
    due_.reset();
  }
  if (!batch.empty() && flush_) flush_(std::move(batch));
}

std::vector<std::string> Batcher::takeDue() {
  std::vector<std::string> batch;
  if (!due_ || clock_() < *due_) return batch;
  batch.swap(paths_);
  seen_.clear();
  due_.reset();
  return batch;
}

void Batcher::Poll() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mu_);
    batch = takeDue();
  }
  if (!batch.empty() && flush_) flush_(std::move(batch));
}

void Batcher::timerLoop() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    if (!due_) {
      wake_.wait(lock);
      continue;
    }
    std::vector<std::string> batch = takeDue();
    if (batch.empty()) {
      // An Add while waiting moves due_; the loop then waits for the new time.
      if (due_) wake_.wait_until(lock, *due_);
      continue;
    }
    lock.unlock();
    if (flush_) flush_(std::move(batch));
    lock.lock();
  }
}

}  // namespace kavelo::launch
