// Hashing and comparison helpers for the modules outside the box formats
// (the PKCE challenge of sign-in, the secret store's chunk headers), so that
// the program's cryptography has one home whatever the backend.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace kavelocrypto {

// SHA-256 of data ("SHA-256: %w" on a failure of the backend).
kavelo::Result<std::array<uint8_t, 32>> Sha256(kavelo::ByteView data);

// HMAC-SHA256 (RFC 2104) of data under key ("HMAC-SHA256: %w" on a failure
// of the backend); the storage signatures of the local box server.
kavelo::Result<std::array<uint8_t, 32>> HmacSha256(kavelo::ByteView key, kavelo::ByteView data);

// Whether a and b are equal, in a time that depends only on their lengths
// (for comparing secrets such as the sign-in state).
bool ConstantTimeEqual(kavelo::ByteView a, kavelo::ByteView b);

}  // namespace kavelocrypto
