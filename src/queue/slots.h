// A pool of slots that bounds the memory of all uploads together: a fixed
// number of chunk buffers made once and shared by every job (or, with size
// 0, plain tokens). A task that needs several slots first takes the pool's
// single "multi" token, so that only one at a time gathers slots and two
// can never each hold part of what they need while waiting for the other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kavelo::queue {

// A chunk buffer, aligned for huge pages (see slots.cpp).
struct FreeBuffer {
  void operator()(uint8_t* p) const;
};
using ChunkBuffer = std::unique_ptr<uint8_t[], FreeBuffer>;

struct Slot {
  ChunkBuffer buf;
  size_t size = 0;
  std::span<uint8_t> Buffer() const { return {buf.get(), size}; }
};

class SlotPool {
 public:
  SlotPool(int count, size_t size);

  // Takes n slots (1 to the pool's size), waiting as long as needed; when
  // ctx ends first, everything taken is given back and ctx's error returned.
  Result<std::vector<Slot*>> Acquire(const Context& ctx, int n);
  void Release(const std::vector<Slot*>& slots);

  int size() const { return static_cast<int>(all_.size()); }

 private:
  std::vector<std::unique_ptr<Slot>> all_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot*> free_;
  bool multi_taken_ = false;
};

}  // namespace kavelo::queue
