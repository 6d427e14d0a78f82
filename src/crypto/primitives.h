// The OpenSSL primitives behind the box formats, kept out of the public
// headers: AES-256-GCM sealing and opening, HKDF-SHA256 and SHA-256.
// Every call sets up its own OpenSSL objects, so any thread may call them.
#pragma once

#include <array>
#include <cstdint>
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

// GcmSeal that also returns the SHA-256 digest of what it wrote (the
// ciphertext, then the tag), hashing each piece right after it is sealed,
// while it is still in the processor's cache.
kavelo::Result<std::array<uint8_t, 32>> GcmSealDigest(kavelo::ByteView key, kavelo::ByteView nonce,
                                                      kavelo::ByteView aad, kavelo::ByteView in,
                                                      std::span<uint8_t> out);

// Opens sealed (ciphertext, then the 16-byte tag) into out, which holds
// exactly sealed.size() - 16 bytes. A failed authentication gives
// ErrDecrypt, and out is zeroed so that no unauthenticated text is left.
kavelo::Err GcmOpen(kavelo::ByteView key, kavelo::ByteView nonce, kavelo::ByteView aad,
                    kavelo::ByteView sealed, std::span<uint8_t> out);

// HKDF-SHA256 with a salt of 32 zero bytes and 32 bytes of output.
kavelo::Result<kavelo::Bytes> Hkdf(kavelo::ByteView ikm, std::string_view info);

kavelo::Result<std::array<uint8_t, 32>> Sha256(kavelo::ByteView data);

}  // namespace kavelocrypto::detail
