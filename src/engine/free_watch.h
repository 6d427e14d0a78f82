// For tests of secrets in memory: counts the heap blocks that the process
// gives back while a watch is on and that still hold the watched bytes, so
// a test sees a key or link that was freed without being wiped first. It
// needs AddressSanitizer's free hook (the tests' usual build); elsewhere
// Available() is false and a test skips.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "base/bytes.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define KAVELO_FREE_WATCH 1
#endif

namespace kavelo::engine::enginetest {

class FreeWatch {
 public:
  static bool Available() {
#ifdef KAVELO_FREE_WATCH
    return true;
#else
    return false;
#endif
  }

  // Watches for the needle (at most kMaxNeedle bytes) until destroyed; one
  // watch at a time. The caller's copy is wiped here, before the watch
  // starts, as it would count once freed.
  explicit FreeWatch(std::string& needle) {
    State& s = state();
    s.found.store(0);
    s.len = needle.size() < kMaxNeedle ? needle.size() : kMaxNeedle;
    std::memcpy(s.needle, needle.data(), s.len);
    Wipe(needle);
    install();
    s.on.store(true);
  }
  ~FreeWatch() {
    State& s = state();
    s.on.store(false);
    // A free hook still scanning on another thread reads the needle.
    while (s.busy.load() != 0) std::this_thread::yield();
    s.len = 0;
  }
  FreeWatch(const FreeWatch&) = delete;
  FreeWatch& operator=(const FreeWatch&) = delete;

  // Blocks freed so far that held the needle.
  int Found() const { return state().found.load(); }

  static constexpr size_t kMaxNeedle = 256;

 private:
  struct State {
    std::atomic<bool> on{false};
    std::atomic<int> busy{0};
    std::atomic<int> found{0};
    char needle[kMaxNeedle] = {};
    size_t len = 0;
  };
  // Never destroyed: the hook may run while the process ends.
  static State& state() {
    static State* s = new State();
    return *s;
  }

#ifdef KAVELO_FREE_WATCH
  static void onMalloc(const volatile void*, size_t) {}
  static void onFree(const volatile void* ptr) {
    State& s = state();
    if (!s.on.load(std::memory_order_relaxed) || ptr == nullptr) return;
    s.busy.fetch_add(1);
    if (s.on.load() && s.len > 0 && __sanitizer_get_ownership(ptr)) {
      // A plain loop rather than memmem: the sanitizer's string functions
      // must not run inside its own free path.
      const volatile char* p = static_cast<const volatile char*>(ptr);
      const size_t size = __sanitizer_get_allocated_size(ptr);
      for (size_t i = 0; i + s.len <= size; ++i) {
        size_t k = 0;
        while (k < s.len && p[i + k] == s.needle[k]) ++k;
        if (k == s.len) {
          s.found.fetch_add(1);
          break;
        }
      }
    }
    s.busy.fetch_sub(1);
  }
  static void install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    (void)installed;
  }
#else
  static void install() {}
#endif
};

}  // namespace kavelo::engine::enginetest
