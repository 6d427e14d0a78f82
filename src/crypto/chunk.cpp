/*
 * Seals file chunks with AES-GCM and computes the sizes and fingerprints that go with them. Each
 * chunk's nonce and additional data are built from its file id, index and last flag, which ties
 * the ciphertext to its place in the file. EncryptChunk and EncryptChunkInto seal in one call;
 * SealChunkInto works piece by piece through ChunkSealer and also returns a fingerprint. A
 * ChunkSealer goes through Start, then Seal for consecutive ranges, then Finish.
 */
#include "crypto/chunk.h"

#include <algorithm>
#include <array>

#include "crypto/errors.h"
#include "crypto/keys.h"
#include "crypto/primitives.h"

namespace kavelocrypto {

using kavelo::ByteView;
using kavelo::Bytes;
using kavelo::Result;

namespace {

constexpr std::string_view kChunkLabel = "kavelo/v1/chunk";
// 15 bytes of label, 1 zero byte, 36 for the file id, 8 for the index and 1 for the last flag make
// 61.
constexpr size_t kChunkAADSize = 61;

// Writes the highest byte first: 258 becomes six zero bytes, then 1 and 2.
void PutUint64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Runs before SealingOf, which copies the id at its full length into a fixed array and casts the
// index to unsigned. An empty plaintext passes; the key is checked elsewhere.
kavelo::Err Check(std::string_view file_id, int64_t index, ByteView plaintext) {
  if (!ValidID(file_id)) return ErrInvalidID;
  if (index < 0 || plaintext.size() > static_cast<size_t>(kChunkSize)) return ErrInvalidChunk;
  return {};
}

// Both arrays must start as zeros, because SealingOf leaves the first four nonce bytes and aad[15]
// unwritten.
struct Sealing {
  std::array<uint8_t, detail::kNonceSize> nonce{};
  std::array<uint8_t, kChunkAADSize> aad{};
};

// The nonce and additional data of a chunk that passed Check.
Sealing SealingOf(std::string_view file_id, int64_t index, bool last) {
  Sealing s;
  // The nonce depends on the index alone. GCM must not see one nonce twice under a key with
  // different data, so a file key belongs to one file and an index must not be sealed again with
  // other content.
  PutUint64(s.nonce.data() + 4, static_cast<uint64_t>(index));
  std::copy(kChunkLabel.begin(), kChunkLabel.end(), s.aad.begin());
  // aad[15] stays the zero byte that ends the label.
  std::copy(file_id.begin(), file_id.end(), s.aad.begin() + 16);
  PutUint64(s.aad.data() + 52, static_cast<uint64_t>(index));
  // GCM authenticates this byte, so a chunk sealed as not last fails to open as the last one, and
  // a cut-off file can be noticed.
  s.aad[60] = last ? 1 : 0;
  return s;
}

// Seals a chunk that passed Check into out (exactly plaintext.size() + 16 bytes).
kavelo::Err Seal(ByteView file_key, std::string_view file_id, int64_t index, bool last, ByteView plaintext,
                 std::span<uint8_t> out) {
  if (file_key.size() != kKeySize) return ErrInvalidKey;
  Sealing s = SealingOf(file_id, index, last);
  return detail::GcmSeal(file_key, s.nonce, s.aad, plaintext, out);
}

// Checks what EncryptChunkInto checks; the sealed length.
Result<size_t> CheckInto(std::string_view file_id, int64_t index, ByteView plaintext, std::span<uint8_t> out) {
  if (kavelo::Err e = Check(file_id, index, plaintext)) return e;
  size_t n = plaintext.size() + kTagSize;
  if (out.size() < n) return ErrInvalidChunk;
  // GCM may run in place, but a shifted overlap would overwrite plaintext
  // before it is read.
  auto in = reinterpret_cast<uintptr_t>(plaintext.data());
  auto to = reinterpret_cast<uintptr_t>(out.data());
  // Addresses are compared as integers, since ordering pointers into different arrays is
  // unspecified. With 100 bytes at 1000 and n = 116, an output at 1010 or at 900 is refused, while
  // 1000 (in place) and 1100 (just behind) pass.
  if (!plaintext.empty() && to != in && to < in + plaintext.size() && in < to + n) return ErrInvalidChunk;
  return n;
}

// Keeps the first 16 of the 32 digest bytes, which gives 32 hex characters.
std::string FingerprintOf(const std::array<uint8_t, 32>& digest) {
  return kavelo::Hex(ByteView(digest.data(), 16));
}

}  // namespace

int64_t ChunkCount(int64_t size) {
  if (size <= 0) return 1;
  // Shifting by 22 divides by 4194304. Size 4194304 gives 1 chunk and 4194305 gives 2; an empty
  // file still has one chunk. Subtracting before the shift rounds up without overflowing near the
  // largest size.
  return ((size - 1) >> 22) + 1;
}

int64_t CipherSize(int64_t size) {
  // Unsigned arithmetic, so that an absurd size wraps instead of overflowing.
  return static_cast<int64_t>(static_cast<uint64_t>(size) +
                              static_cast<uint64_t>(ChunkCount(size)) * kTagSize);
}

Result<Bytes> EncryptChunk(ByteView file_key, std::string_view file_id, int64_t index, bool last,
                           ByteView plaintext) {
  if (kavelo::Err e = Check(file_id, index, plaintext)) return e;
  Bytes sealed(plaintext.size() + kTagSize);
  if (kavelo::Err e = Seal(file_key, file_id, index, last, plaintext, sealed)) return e;
  return sealed;
}

Result<size_t> EncryptChunkInto(ByteView file_key, std::string_view file_id, int64_t index, bool last,
                                ByteView plaintext, std::span<uint8_t> out) {
  size_t n = TRY(CheckInto(file_id, index, plaintext, out));
  // out may be longer than needed; first(n) makes the tag follow the ciphertext directly.
  if (kavelo::Err e = Seal(file_key, file_id, index, last, plaintext, out.first(n))) return e;
  return n;
}

Result<SealedChunk> SealChunkInto(ByteView file_key, std::string_view file_id, int64_t index, bool last,
                                  ByteView plaintext, std::span<uint8_t> out) {
  size_t n = TRY(CheckInto(file_id, index, plaintext, out));
  // Sealing runs in place: the plaintext is first where the ciphertext goes.
  if (!plaintext.empty() && plaintext.data() != out.data())
    std::copy(plaintext.begin(), plaintext.end(), out.begin());
  ChunkSealer sealer = TRY(ChunkSealer::Start(file_key, file_id, index, last, plaintext.size(), out.first(n)));
  // For an empty plaintext the loop does not run, and Finish still writes the tag.
  for (size_t at = 0; at < plaintext.size(); at += kSealPiece)
    TRY(sealer.Seal(at, std::min(kSealPiece, plaintext.size() - at)));
  return sealer.Finish();
}

Result<ChunkSealer> ChunkSealer::Start(ByteView file_key, std::string_view file_id, int64_t index, bool last,
                                       size_t size, std::span<uint8_t> buf) {
  if (!ValidID(file_id)) return ErrInvalidID;
  // The size limit is tested before the sum, so size + kTagSize cannot wrap. The sealer keeps only
  // a view of buf, so the caller must keep that memory alive until Finish.
  if (index < 0 || size > static_cast<size_t>(kChunkSize) || buf.size() < size + kTagSize) return ErrInvalidChunk;
  if (file_key.size() != kKeySize) return ErrInvalidKey;
  Sealing s = SealingOf(file_id, index, last);
  auto sealer = TRY(detail::GcmDigestSealer::Start(file_key, s.nonce, s.aad));
  return ChunkSealer(std::make_unique<detail::GcmDigestSealer>(std::move(sealer)), size, buf.first(size + kTagSize));
}

ChunkSealer::ChunkSealer(std::unique_ptr<detail::GcmDigestSealer> s, size_t size, std::span<uint8_t> buf)
    : sealer_(std::move(s)), size_(size), buf_(buf) {}
ChunkSealer::ChunkSealer(ChunkSealer&&) noexcept = default;
ChunkSealer& ChunkSealer::operator=(ChunkSealer&&) noexcept = default;
ChunkSealer::~ChunkSealer() = default;

// Replaces the plaintext already in the buffer at this range with ciphertext. Ranges must follow
// each other without gaps or repeats: with size 100 and 60 done, (60, 40) is accepted and (60, 41)
// or (70, 10) is not.
kavelo::Err ChunkSealer::Seal(size_t offset, size_t n) {
  if (offset != done_ || n > size_ - done_) return ErrInvalidChunk;
  TRY(sealer_->Seal(buf_.subspan(offset, n)));
  // Counted only after success, which keeps done_ at or below size_ and the subtraction above from
  // wrapping.
  done_ += n;
  return {};
}

Result<SealedChunk> ChunkSealer::Finish() {
  // Refuses to write a tag while part of the chunk is unsealed.
  if (done_ != size_) return ErrInvalidChunk;
  auto digest = TRY(sealer_->Finish(buf_.subspan(size_, kTagSize)));
  return SealedChunk{size_ + kTagSize, FingerprintOf(digest)};
}

Result<std::string> Fingerprint(ByteView sealed) {
  auto digest = TRY(detail::Sha256(sealed));
  return FingerprintOf(digest);
}

}  // namespace kavelocrypto
