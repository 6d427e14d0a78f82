/*
 * Makes, encodes, decodes and derives keys. Both derivations go through Derive, which refuses an
 * unusable box key before HKDF runs; the info text is what makes the file keys and the manifest
 * key differ. DecodeKey applies the same test of usability to keys that come in as text.
 */
#include "crypto/keys.h"

#include <algorithm>

#include "crypto/errors.h"
#include "crypto/primitives.h"

namespace kavelocrypto {

using kavelo::ByteView;
using kavelo::Bytes;
using kavelo::Result;

namespace {

bool UsableBoxKey(ByteView key) {
  return key.size() == kKeySize && std::any_of(key.begin(), key.end(), [](uint8_t b) { return b != 0; });
}

Result<Bytes> Derive(ByteView box_key, std::string_view info) {
  if (!UsableBoxKey(box_key)) return ErrInvalidKey;
  return detail::Hkdf(box_key, info);
}

}  // namespace

Result<Bytes> GenerateBoxKey() {
  Bytes key(kKeySize);
  if (kavelo::Err e = kavelo::RandomBytes(key)) {
    kavelo::Wipe(key);
    return kavelo::errors::Wrap("pakketsleutel genereren: %w", e);
  }
  return key;
}

std::string EncodeKey(ByteView key) { return kavelo::Base64URL(key); }

Result<Bytes> DecodeKey(std::string_view text) {
  // Line breaks are what a mail client or a copy from a terminal adds to a
  // long text; they are skipped, everything else must be the alphabet.
  std::string compact;
  // Reserving the full length keeps the appends from reallocating, which would leave pieces of the
  // key text in freed memory where the Wipe below does not reach.
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') compact += c;
  }
  auto key = kavelo::Base64URLDecode(compact);
  kavelo::Wipe(compact);
  if (!key) return ErrInvalidKey;
  if (!UsableBoxKey(*key)) {
    kavelo::Wipe(*key);
    return ErrInvalidKey;
  }
  return std::move(*key);
}

bool ValidID(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-'
                                                          : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

Result<Bytes> DeriveFileKey(ByteView box_key, std::string_view file_id) {
  // Besides fixing the order of errors, this gives every info text the same length, 15 + 36 = 51
  // bytes, with the identifier as its tail, so different files get different info texts.
  if (!ValidID(file_id)) return ErrInvalidID;
  std::string info = "kavelo/v1/file/";
  info += file_id;
  return Derive(box_key, info);
}

Result<Bytes> DeriveManifestKey(ByteView box_key) { return Derive(box_key, "kavelo/v1/manifest"); }

}  // namespace kavelocrypto
