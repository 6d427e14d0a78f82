// A text that carries a secret, such as the share link with the box key in
// its fragment. Every buffer it lets go of is zeroed first: the one it ends
// with, the ones it outgrows and the one a move assignment replaces. It is
// never copied by accident (no copy constructor); Release hands the text
// over to a caller that takes on the wiping.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"

namespace kavelo::engine {

class SecretText {
 public:
  SecretText() { s_.reserve(kMinCapacity); }
  ~SecretText() { Wipe(s_); }

  // The moved-from text is left empty. The buffer is always on the heap
  // (see kMinCapacity), so a move hands the buffer over and copies no byte.
  SecretText(SecretText&& other) noexcept : s_(std::move(other.s_)) {}
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      // std::string may give the old buffer to the moved-from text.
      Wipe(s_);
      s_ = std::move(other.s_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Grows, when it must, into a new buffer and zeroes the old one before
  // it is freed.
  void Append(std::string_view part) {
    const size_t need = s_.size() + part.size();
    if (need > s_.capacity()) {
      std::string grown;
      grown.reserve(need > 2 * s_.capacity() ? need : 2 * s_.capacity());
      grown.append(s_);
      Wipe(s_);
      s_.swap(grown);
    }
    s_.append(part);
  }

  const std::string& str() const { return s_; }

  // The text, for a caller outside the engine that owns it from now on
  // (and zeroes it when done); this one is left empty.
  std::string Release() { return std::exchange(s_, std::string()); }

 private:
  // Longer than any text std::string keeps inside itself.
  static constexpr size_t kMinCapacity = 64;
  std::string s_;
};

}  // namespace kavelo::engine
