#include "crypto/chunk.h"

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
constexpr size_t kChunkAADSize = 61;

void PutUint64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

kavelo::Err Check(std::string_view file_id, int64_t index, ByteView plaintext) {
  if (!ValidID(file_id)) return ErrInvalidID;
  if (index < 0 || plaintext.size() > static_cast<size_t>(kChunkSize)) return ErrInvalidChunk;
  return {};
}

// Seals a chunk that passed Check into out (exactly plaintext.size() + 16 bytes).
kavelo::Err Seal(ByteView file_key, std::string_view file_id, int64_t index, bool last, ByteView plaintext,
                 std::span<uint8_t> out) {
  if (file_key.size() != kKeySize) return ErrInvalidKey;
  std::array<uint8_t, detail::kNonceSize> nonce{};
  PutUint64(nonce.data() + 4, static_cast<uint64_t>(index));
  std::array<uint8_t, kChunkAADSize> aad{};
  std::copy(kChunkLabel.begin(), kChunkLabel.end(), aad.begin());
  // aad[15] stays the zero byte that ends the label.
  std::copy(file_id.begin(), file_id.end(), aad.begin() + 16);
  PutUint64(aad.data() + 52, static_cast<uint64_t>(index));
  aad[60] = last ? 1 : 0;
  return detail::GcmSeal(file_key, nonce, aad, plaintext, out);
}

}  // namespace

int64_t ChunkCount(int64_t size) {
  if (size <= 0) return 1;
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
  if (kavelo::Err e = Check(file_id, index, plaintext)) return e;
  size_t n = plaintext.size() + kTagSize;
  if (out.size() < n) return ErrInvalidChunk;
  // GCM may run in place, but a shifted overlap would overwrite plaintext
  // before it is read.
  auto in = reinterpret_cast<uintptr_t>(plaintext.data());
  auto to = reinterpret_cast<uintptr_t>(out.data());
  if (!plaintext.empty() && to != in && to < in + plaintext.size() && in < to + n) return ErrInvalidChunk;
  if (kavelo::Err e = Seal(file_key, file_id, index, last, plaintext, out.first(n))) return e;
  return n;
}

Result<std::string> Fingerprint(ByteView sealed) {
  auto digest = detail::Sha256(sealed);
  if (!digest) return digest.error();
  return kavelo::Hex(ByteView(digest->data(), 16));
}

}  // namespace kavelocrypto
