// The steps behind EncryptManifest and DecryptManifest, for tests, fuzzers
// and known-answer vectors that need a fixed nonce or the plain JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/manifest.h"

namespace kavelocrypto::detail {

// The manifest rules, in order: version (ErrUnknownManifestVersion), the
// message's length in code points, then each file (ErrInvalidManifest).
kavelo::Err ValidateManifest(const Manifest& m);

// The manifest's JSON text: compact, keys in the record's order, empty
// optional texts left out, "files" always present. "<", ">", "&", U+2028
// and U+2029 are written raw; control characters are escaped; each byte
// that is not part of valid UTF-8 becomes U+FFFD. Deterministic.
std::string MarshalManifest(const Manifest& m);

// Reads a manifest's JSON text; unknown keys are ignored, absent or null
// members keep their zero value. Not JSON, or a member of the wrong type,
// gives ErrInvalidManifest. The result is not validated.
kavelo::Result<Manifest> UnmarshalManifest(std::string_view text);

// The number of code points of text, decoding UTF-8; every byte that is not
// part of a valid sequence counts as one.
int64_t CountCodePoints(std::string_view text);

// Seals a manifest's JSON text under a given nonce: ErrInvalidID,
// ErrManifestTooLarge, ErrInvalidKey.
kavelo::Result<kavelo::Bytes> SealManifestText(kavelo::ByteView box_key, std::string_view box_id,
                                               std::string_view text, const std::array<uint8_t, 12>& nonce);

// Opens a sealed manifest to its JSON text, with the checks of DecryptManifest
// up to authentication.
kavelo::Result<std::string> OpenManifestText(kavelo::ByteView box_key, std::string_view box_id,
                                             kavelo::ByteView sealed);

}  // namespace kavelocrypto::detail
