/*
 * Turns a manifest into sealed bytes and back. Encrypting validates, writes the text, draws a
 * nonce and seals; decrypting opens, parses and validates, so a manifest is checked in both
 * directions. The sealed form is the format byte, the 12-byte nonce, the ciphertext and the tag.
 * The box identifier is not stored in front of the ciphertext but bound as additional data, so
 * opening under another identifier fails.
 */
#include "crypto/manifest.h"

#include <algorithm>

#include "crypto/errors.h"
#include "crypto/keys.h"
#include "crypto/manifest_detail.h"
#include "crypto/primitives.h"

namespace kavelocrypto {

using kavelo::ByteView;
using kavelo::Bytes;
using kavelo::Result;

namespace {

constexpr uint8_t kFormatV1 = 0x01;
constexpr std::string_view kManifestLabel = "kavelo/v1/manifest";
// The 18 bytes of the label, a zero byte and the 36 of the identifier: 18 + 1 + 36 = 55.
constexpr size_t kManifestAADSize = 55;

// Call this only after ValidID: the copy of box_id has no bound of its own, and a longer text
// would run past the array.
std::array<uint8_t, kManifestAADSize> ManifestAAD(std::string_view box_id) {
  std::array<uint8_t, kManifestAADSize> aad{};
  std::copy(kManifestLabel.begin(), kManifestLabel.end(), aad.begin());
  // aad[18] stays the zero byte that ends the label.
  std::copy(box_id.begin(), box_id.end(), aad.begin() + 19);
  return aad;
}

}  // namespace

namespace detail {

// The nonce comes from the caller and must not repeat under one box key; EncryptManifest draws a
// new one for each call.
Result<Bytes> SealManifestText(ByteView box_key, std::string_view box_id, std::string_view text,
                               const std::array<uint8_t, 12>& nonce) {
  if (!ValidID(box_id)) return ErrInvalidID;
  if (text.size() + kSealedManifestOverhead > kMaxSealedManifestSize) return ErrManifestTooLarge;
  Bytes key = TRY(DeriveManifestKey(box_key));
  Bytes sealed(1 + kNonceSize + text.size() + kTagSize);
  sealed[0] = kFormatV1;
  std::copy(nonce.begin(), nonce.end(), sealed.begin() + 1);
  kavelo::Err e = GcmSeal(key, nonce, ManifestAAD(box_id), kavelo::AsBytes(text),
                          std::span<uint8_t>(sealed).subspan(1 + kNonceSize));
  // Wiped before e is looked at, so the key is cleared on failure too.
  kavelo::Wipe(key);
  if (e) return e;
  return sealed;
}

Result<std::string> OpenManifestText(ByteView box_key, std::string_view box_id, ByteView sealed) {
  if (!ValidID(box_id)) return ErrInvalidID;
  if (sealed.size() > kMaxSealedManifestSize) return ErrManifestTooLarge;
  // Must come before sealed[0] is read and before the subtraction below, which would wrap around
  // for a shorter input.
  if (sealed.size() < kSealedManifestOverhead) return ErrDecrypt;
  if (sealed[0] != kFormatV1) return ErrUnknownManifestVersion;
  Bytes key = TRY(DeriveManifestKey(box_key));
  std::string text(sealed.size() - kSealedManifestOverhead, '\0');
  kavelo::Err e = GcmOpen(key, sealed.subspan(1, kNonceSize), ManifestAAD(box_id), sealed.subspan(1 + kNonceSize),
                          std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  kavelo::Wipe(key);
  if (e) return e;
  return text;
}

}  // namespace detail

Result<Bytes> EncryptManifest(ByteView box_key, std::string_view box_id, Manifest manifest) {
  // A version left at 0 becomes 1 before validation. The manifest is taken by value, so the
  // caller's own is not changed.
  if (manifest.v == 0) manifest.v = 1;
  TRY(detail::ValidateManifest(manifest));
  std::string text = detail::MarshalManifest(manifest);
  std::array<uint8_t, detail::kNonceSize> nonce;
  if (kavelo::Err e = kavelo::RandomBytes(nonce)) return kavelo::errors::Wrap("nonce genereren: %w", e);
  return detail::SealManifestText(box_key, box_id, text, nonce);
}

Result<Manifest> DecryptManifest(ByteView box_key, std::string_view box_id, ByteView sealed) {
  std::string text = TRY(detail::OpenManifestText(box_key, box_id, sealed));
  Manifest m = TRY(detail::UnmarshalManifest(text));
  TRY(detail::ValidateManifest(m));
  return m;
}

}  // namespace kavelocrypto
