// The OpenSSL primitives behind the box formats, kept out of the public
// headers: AES-256-GCM sealing and opening, HKDF-SHA256 and SHA-256.
// Every call sets up its own OpenSSL objects, so any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace kavelocrypto::detail {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// Seals in with AES-256-GCM into out, which holds exactly in.size() + 16
// bytes: the ciphertext, then the tag. out may start at the same address
// as in (sealing in place), but may not overlap it otherwise.
// A key that is not 32 bytes gives ErrInvalidKey.
kavelo::Err GcmSeal(kavelo::ByteView key, kavelo::ByteView nonce, kavelo::ByteView aad,
                    kavelo::ByteView in, std::span<uint8_t> out);

// AES-256-GCM sealing in place, piece by piece, that also takes the SHA-256
// digest of what it writes (the ciphertext, then the tag) right after each
// piece is sealed, while the piece is still in the processor's cache.
class GcmDigestSealer {
 public:
  static kavelo::Result<GcmDigestSealer> Start(kavelo::ByteView key, kavelo::ByteView nonce, kavelo::ByteView aad);
  GcmDigestSealer(GcmDigestSealer&&) noexcept;
  GcmDigestSealer& operator=(GcmDigestSealer&&) noexcept;
  ~GcmDigestSealer();
  // Seals the next piece of plaintext where it is.
  kavelo::Err Seal(std::span<uint8_t> piece);
  // Writes the 16-byte tag and returns the digest.
  kavelo::Result<std::array<uint8_t, 32>> Finish(std::span<uint8_t> tag);

 private:
  GcmDigestSealer();
  struct State;
  std::unique_ptr<State> state_;
};

// Opens sealed (ciphertext, then the 16-byte tag) into out, which holds
// exactly sealed.size() - 16 bytes. A failed authentication gives
// ErrDecrypt, and out is zeroed so that no unauthenticated text is left.
kavelo::Err GcmOpen(kavelo::ByteView key, kavelo::ByteView nonce, kavelo::ByteView aad,
                    kavelo::ByteView sealed, std::span<uint8_t> out);

// HKDF-SHA256 with a salt of 32 zero bytes and 32 bytes of output.
kavelo::Result<kavelo::Bytes> Hkdf(kavelo::ByteView ikm, std::string_view info);

kavelo::Result<std::array<uint8_t, 32>> Sha256(kavelo::ByteView data);

// HMAC-SHA256 (RFC 2104) of data under key.
kavelo::Result<std::array<uint8_t, 32>> HmacSha256(kavelo::ByteView key, kavelo::ByteView data);

}  // namespace kavelocrypto::detail
