/*
 * Passes body pieces from a producer to a reader through one slot per piece, under a single mutex.
 * Put fills a slot and wakes a reader held up at it, through the waker or the condition variable.
 * Read copies from the current slot onwards and moves piece_ and offset_ along; Seek moves them
 * back, and ReadAll calls Read in a blocking loop.
 */
#include "base/http_body.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"

namespace kavelo::http {

BodyStream::BodyStream(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {
  // Empty pieces carry nothing; they count as put and read from the start.
  ready_.resize(sizes_.size());
  put_.resize(sizes_.size());
  for (size_t i = 0; i < sizes_.size(); ++i) {
    total_ += sizes_[i];
    put_[i] = sizes_[i] == 0;
  }
}

bool BodyStream::Put(size_t i, ByteView bytes) {
  std::lock_guard lock(mu_);
  if (i >= sizes_.size() || bytes.size() != sizes_[i]) return false;
  if (sizes_[i] == 0) return true;
  if (put_[i]) return false;
  ready_[i] = bytes;
  put_[i] = true;
  // Only the piece the reader stopped at runs the waker, once per wait. With the reader waiting
  // for piece 0, putting piece 1 just stores it.
  if (i == piece_ && waiting_) {
    waiting_ = false;
    if (waker_) waker_();
  }
  cv_.notify_all();
  return true;
}

size_t BodyStream::Read(std::span<uint8_t> out, bool& waiting) {
  waiting = false;
  size_t n = 0;
  std::vector<size_t> done;
  {
    std::lock_guard lock(mu_);
    while (n < out.size() && piece_ < sizes_.size()) {
      if (!put_[piece_]) {
        // After a partial copy the bytes are returned first; the next Read reports the wait.
        if (n == 0) waiting = waiting_ = true;
        break;
      }
      size_t take = std::min(out.size() - n, sizes_[piece_] - offset_);
      if (take > 0) std::memcpy(out.data() + n, ready_[piece_].data() + offset_, take);
      n += take;
      offset_ += take;
      if (offset_ == sizes_[piece_]) {
        // Copied whole: the buffer is not read again.
        if (sizes_[piece_] > 0 && released_) {
          // Set under the same lock as the copy, so no Seek can succeed between here and the
          // callback below.
          handed_back_ = true;
          done.push_back(piece_);
        }
        ++piece_;
        offset_ = 0;
      }
    }
  }
  // Called after the lock is released, so that the callback may call Put, which takes the same
  // mutex.
  for (size_t i : done) released_(i);
  return n;
}

bool BodyStream::Seek(size_t offset) {
  std::lock_guard lock(mu_);
  if (handed_back_ || offset > total_) return false;
  piece_ = 0;
  // Steps over whole pieces, and over empty ones at the target. With sizes 3, 0, 5, offset 3 ends
  // at the start of the third piece and offset 4 one byte into it.
  while (piece_ < sizes_.size() && offset >= sizes_[piece_] && (offset > 0 || sizes_[piece_] == 0)) {
    offset -= sizes_[piece_];
    ++piece_;
  }
  offset_ = offset;
  waiting_ = false;
  return true;
}

size_t BodyStream::Position() {
  std::lock_guard lock(mu_);
  return piece_;
}

void BodyStream::SetWaker(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  waker_ = std::move(fn);
}

Result<Bytes> BodyStream::ReadAll(const Context& ctx, const std::function<void(size_t)>& piece_read) {
  auto reg = ctx.OnDone([this] {
    // Taking the lock keeps the notification from falling between the waiter's check and its
    // sleep, where it would be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  Bytes out(total_);
  size_t at = 0;
  size_t reported = 0;  // pieces that piece_read has been told of
  while (at < total_) {
    bool waiting = false;
    // One piece at a time, so that each is reported as soon as it is read.
    size_t piece_left = 0;
    {
      std::lock_guard lock(mu_);
      if (piece_ < sizes_.size()) piece_left = sizes_[piece_] - offset_;
    }
    size_t want = piece_left > 0 ? std::min(piece_left, total_ - at) : total_ - at;
    size_t n = Read(std::span<uint8_t>(out).subspan(at, want), waiting);
    at += n;
    // One Read can pass several pieces, so this catches up to the reader's position and skips the
    // empty ones.
    for (size_t done = Position(); reported < done; ++reported)
      if (piece_read && sizes_[reported] > 0) piece_read(reported);
    if (n > 0 || !waiting) {
      if (n == 0) break;
      continue;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ctx.Done() || piece_ >= sizes_.size() || put_[piece_]; });
    if (ctx.Done()) return ctx.Err();
  }
  // Reached when the stream ended early, for example because part of it had been read before this
  // call.
  if (at != total_) return errors::New("http: de inhoud van het verzoek is onvolledig");
  return out;
}

}  // namespace kavelo::http
