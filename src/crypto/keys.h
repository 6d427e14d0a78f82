// Box keys, their text form, identifiers, and the keys derived from a box key.
//
// Keys are plain byte buffers; whoever holds one wipes it (kavelo::Wipe) as
// soon as the operation that needed it ends. Nothing here logs or keeps a key.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace kavelocrypto {

inline constexpr size_t kKeySize = 32;
// Length of a key's text form: 32 bytes in unpadded base64url.
inline constexpr size_t kKeyTextSize = 43;

// 32 bytes from the operating system's secure random source
// ("pakketsleutel genereren: %w" when it fails).
kavelo::Result<kavelo::Bytes> GenerateBoxKey();

// The key's text form: unpadded base64url, 43 characters for a 32-byte key.
// Key stores and share links write keys only through this.
std::string EncodeKey(kavelo::ByteView key);

// The 32-byte key of a text written by EncodeKey. Strict: padding, other
// alphabets and non-zero trailing bits are refused; carriage returns and
// line feeds are skipped. A text that does not decode to 32 bytes, or
// decodes to 32 zero bytes, gives ErrInvalidKey.
kavelo::Result<kavelo::Bytes> DecodeKey(std::string_view text);

// Whether text is a box or file identifier: 36 characters, "-" at 8, 13, 18
// and 23, lower-case hexadecimal elsewhere. Version and variant digits are
// not checked.
bool ValidID(std::string_view text);

// The key of one file's chunks: HKDF-SHA256 of the box key with the info
// "kavelo/v1/file/" + file_id. ErrInvalidID, then ErrInvalidKey (not 32
// bytes or all zero).
kavelo::Result<kavelo::Bytes> DeriveFileKey(kavelo::ByteView box_key, std::string_view file_id);

// The key of the box's manifest: HKDF-SHA256 with the info
// "kavelo/v1/manifest". ErrInvalidKey for a bad box key.
kavelo::Result<kavelo::Bytes> DeriveManifestKey(kavelo::ByteView box_key);

}  // namespace kavelocrypto
