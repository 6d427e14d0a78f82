#include "queue/slots.h"

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kavelo::queue {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// A chunk buffer is read, sealed, fingerprinted and sent whole, several
// times over; in 2 MiB pages it takes two page faults instead of a thousand
// and far fewer TLB misses. Only the whole huge pages are asked for, so the
// tag after the 4 MiB of a chunk stays in a small page and the buffer never
// costs more memory than its size.
#ifdef _WIN32
// Windows gives large pages only to accounts with a privilege; the buffers
// are aligned all the same.
ChunkBuffer NewChunkBuffer(size_t size) {
  void* p = _aligned_malloc(size, kHugePage);
  if (p == nullptr) throw std::bad_alloc();
  return ChunkBuffer(static_cast<uint8_t*>(p));
}
#else
ChunkBuffer NewChunkBuffer(size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, size) != 0) throw std::bad_alloc();
  if (size_t whole = size / kHugePage * kHugePage; whole > 0) madvise(p, whole, MADV_HUGEPAGE);
  return ChunkBuffer(static_cast<uint8_t*>(p));
}
#endif

}  // namespace

#ifdef _WIN32
void FreeBuffer::operator()(uint8_t* p) const { _aligned_free(p); }
#else
void FreeBuffer::operator()(uint8_t* p) const { std::free(p); }
#endif

SlotPool::SlotPool(int count, size_t size) {
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<Slot>();
    s->buf = NewChunkBuffer(size);
    s->size = size;
    free_.push_back(s.get());
    all_.push_back(std::move(s));
  }
}

Result<std::vector<Slot*>> SlotPool::Acquire(const Context& ctx, int n) {
  n = std::clamp(n, 1, size());
  auto reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  std::vector<Slot*> taken;
  bool multi = n > 1;
  if (multi) {
    cv_.wait(lock, [&] { return !multi_taken_ || ctx.Done(); });
    if (ctx.Done()) return ctx.Err();
    multi_taken_ = true;
  }
  while (static_cast<int>(taken.size()) < n) {
    cv_.wait(lock, [&] { return !free_.empty() || ctx.Done(); });
    if (ctx.Done()) break;
    taken.push_back(free_.back());
    free_.pop_back();
  }
  if (multi) multi_taken_ = false;
  if (static_cast<int>(taken.size()) < n) {
    free_.insert(free_.end(), taken.begin(), taken.end());
    cv_.notify_all();
    return ctx.Err();
  }
  if (multi) cv_.notify_all();
  return taken;
}

void SlotPool::Release(const std::vector<Slot*>& slots) {
  std::lock_guard lock(mu_);
  free_.insert(free_.end(), slots.begin(), slots.end());
  cv_.notify_all();
}

}  // namespace kavelo::queue
