// Byte buffers and the helpers every module needs for them: random bytes,
// zeroing key material, hexadecimal, base64 and strict base64url.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kavelo {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Overwrites the buffer with zeros in a way the compiler cannot drop.
void Wipe(std::span<uint8_t> buf);
void Wipe(std::string& buf);

// Fills buf from the operating system's cryptographically secure source.
Err RandomBytes(std::span<uint8_t> buf);

// A new lower-case version-4 UUID text ("id maken: %w" on a failure of the
// random source).
Result<std::string> NewID();
// Whether text is a lower-case version-4 UUID of 36 characters with the
// variant bits set.
bool IsID(std::string_view text);

std::string Hex(ByteView b);  // lower case

// Standard base64 with padding.
std::string Base64(ByteView b);
Result<Bytes> Base64Decode(std::string_view text);

// Unpadded base64url. The decoder is strict: it refuses padding, characters
// outside the url alphabet, a length of 1 modulo 4 and non-zero trailing bits,
// so that every byte string has exactly one accepted text.
std::string Base64URL(ByteView b);
Result<Bytes> Base64URLDecode(std::string_view text);

}  // namespace kavelo
