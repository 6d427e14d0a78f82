// A request body that is made while it is sent. The producer puts its
// pieces (its own buffers, never copied) as they become ready, in any order;
// the HTTP client reads them in order, waits where the next one is not there
// yet, and hands each buffer back once it has copied all of its bytes. The
// sizes of the pieces are known up front, so Content-Length is too.
//
// A body that has handed a buffer back cannot start over: that buffer may
// hold other bytes by now, so a transfer that would have to send it again
// fails instead.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

namespace kavelo::http {

class BodyStream {
 public:
  // sizes: the length of every piece, in order.
  explicit BodyStream(std::vector<size_t> sizes);
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  size_t Size() const { return total_; }
  const std::vector<size_t>& Sizes() const { return sizes_; }

  // ---- producer -----------------------------------------------------------

  // Called with i once the reader has copied every byte of piece i; the
  // buffer is the producer's again. It runs on the reader's thread (the HTTP
  // client's own) and must return at once. Set before the request starts.
  void OnReleased(std::function<void(size_t)> fn) { released_ = std::move(fn); }
  // Piece i is ready in bytes, which stay valid until OnReleased(i) runs or
  // the request has ended. False (and nothing taken) when i is out of range,
  // was put already, or bytes is not the size given for it (an empty piece
  // needs no Put).
  bool Put(size_t i, ByteView bytes);

  // ---- reader -------------------------------------------------------------

  // Copies the next ready bytes into out and returns how many. 0 with
  // waiting set when the next piece has not been put yet: the waker runs
  // once it is. 0 without waiting at the end of the body.
  size_t Read(std::span<uint8_t> out, bool& waiting);
  // Starts again at offset; false once a buffer has been handed back.
  bool Seek(size_t offset);
  // Runs, from Put, when a reader that was told to wait may read again;
  // empty to stop. It runs under the stream's lock and must return at once.
  void SetWaker(std::function<void()> fn);
  // Reads the whole body, waiting for pieces as they come, and calls
  // piece_read(i) once piece i has been read (and handed back); ctx's error
  // when it ends first. For readers that are not a transport (test doubles).
  Result<Bytes> ReadAll(const Context& ctx, const std::function<void(size_t)>& piece_read = {});

 private:
  size_t Position();  // the pieces read whole so far

  std::vector<size_t> sizes_;
  size_t total_ = 0;
  std::function<void(size_t)> released_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ByteView> ready_;  // the bytes of each piece once put
  std::vector<bool> put_;
  size_t piece_ = 0;   // the reader's position
  size_t offset_ = 0;  // within that piece
  bool handed_back_ = false;
  bool waiting_ = false;
  std::function<void()> waker_;
};

}  // namespace kavelo::http
