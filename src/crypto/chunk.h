// A file's chunks: how a file is cut, and the sealing of one chunk.
//
// A sealed chunk is the AES-256-GCM ciphertext followed by the 16-byte tag,
// nothing else: the reader rebuilds the nonce (4 zero bytes, the index as
// 64-bit big-endian) and the additional data ("kavelo/v1/chunk", a zero
// byte, the file identifier, the index, the last-chunk flag) itself. The
// nonce is fixed by the index, so one file key must seal only one plaintext
// per index; every new upload of a file gets a new file identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace kavelocrypto {

namespace detail {
class GcmDigestSealer;
}

inline constexpr int64_t kChunkSize = 4194304;  // 4 MiB
inline constexpr size_t kTagSize = 16;
// The largest sealed chunk: a full chunk and its tag.
inline constexpr size_t kMaxSealedChunkSize = kChunkSize + kTagSize;

// The number of chunks of a file of size bytes; an empty file has one empty
// chunk. Meant for sizes from 0 to 2^53 - 1.
int64_t ChunkCount(int64_t size);

// The size of a file's whole ciphertext: size plus 16 bytes per chunk.
int64_t CipherSize(int64_t size);

// Seals chunk index of a file under its file key (from DeriveFileKey); last
// is true exactly for the file's last chunk. Checks, in this order:
// ErrInvalidID, ErrInvalidChunk (index < 0 or more than 4 MiB of
// plaintext), ErrInvalidKey (not 32 bytes). Returns plaintext.size() + 16
// bytes in a fresh buffer.
kavelo::Result<kavelo::Bytes> EncryptChunk(kavelo::ByteView file_key, std::string_view file_id, int64_t index,
                                           bool last, kavelo::ByteView plaintext);

// The same sealing into a buffer of the caller's, so that a worker that
// seals chunk after chunk allocates nothing per chunk. out must hold at
// least plaintext.size() + 16 bytes (else ErrInvalidChunk); it may begin at
// plaintext itself (sealing in place) but may not overlap it otherwise.
// Returns the sealed length, plaintext.size() + 16.
kavelo::Result<size_t> EncryptChunkInto(kavelo::ByteView file_key, std::string_view file_id, int64_t index,
                                        bool last, kavelo::ByteView plaintext, std::span<uint8_t> out);

// EncryptChunkInto that also returns the fingerprint of the sealed chunk
// (exactly Fingerprint's), taken piece by piece as the chunk is sealed: one
// pass over the chunk's memory less than sealing and then fingerprinting.
struct SealedChunk {
  size_t size = 0;
  std::string fingerprint;
};
kavelo::Result<SealedChunk> SealChunkInto(kavelo::ByteView file_key, std::string_view file_id, int64_t index,
                                          bool last, kavelo::ByteView plaintext, std::span<uint8_t> out);

// SealChunkInto in place for a caller that reads the plaintext piece by
// piece: each piece is sealed and hashed as soon as it has been read.
// Start checks what EncryptChunk checks, for a chunk of size bytes in buf
// (which holds at least size + 16); Seal takes the pieces in order, which
// together make up buf's first size bytes; Finish writes the tag after them.
class ChunkSealer {
 public:
  static kavelo::Result<ChunkSealer> Start(kavelo::ByteView file_key, std::string_view file_id, int64_t index,
                                           bool last, size_t size, std::span<uint8_t> buf);
  // Seals buf[offset, offset + n), which must follow the last piece sealed.
  kavelo::Err Seal(size_t offset, size_t n);
  kavelo::Result<SealedChunk> Finish();

  ChunkSealer(ChunkSealer&&) noexcept;
  ChunkSealer& operator=(ChunkSealer&&) noexcept;
  ~ChunkSealer();

 private:
  ChunkSealer(std::unique_ptr<detail::GcmDigestSealer> s, size_t size, std::span<uint8_t> buf);
  std::unique_ptr<detail::GcmDigestSealer> sealer_;
  size_t size_;
  std::span<uint8_t> buf_;
  size_t done_ = 0;
};

// The pieces in which a chunk is sealed and hashed.
inline constexpr size_t kSealPiece = 256 * 1024;

// The fingerprint of a sealed chunk, as journalled before the chunk is sent:
// the first 16 bytes of its SHA-256 digest as 32 lower-case hexadecimal
// digits. Sealing is deterministic, so an unchanged chunk sealed again under
// the same file key and index has the same fingerprint.
kavelo::Result<std::string> Fingerprint(kavelo::ByteView sealed);

}  // namespace kavelocrypto
