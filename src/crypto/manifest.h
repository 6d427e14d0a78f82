// The box's table of contents and its sealing under the box key.
//
// A sealed manifest is the format byte 0x01, a fresh 12-byte nonce, then the
// AES-256-GCM sealing of the manifest's JSON text under the manifest key,
// with "kavelo/v1/manifest", a zero byte and the box identifier as
// additional data. It is at most 1 MiB long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace kavelocrypto {

inline constexpr size_t kMaxSealedManifestSize = 1048576;  // 1 MiB
// Format byte, nonce and tag around the JSON text.
inline constexpr size_t kSealedManifestOverhead = 29;
inline constexpr int64_t kMaxFileSize = 9007199254740991;  // 2^53 - 1
inline constexpr int64_t kMaxMessageCodePoints = 10000;

struct ManifestFile {
  std::string id;      // "id": the file identifier, unique in the manifest
  std::string name;    // "name": display name
  int64_t size = 0;    // "size": plaintext bytes, 0 to 2^53 - 1
  std::string source;  // "source": "local" or "sharepoint"
  int64_t chunks = 0;  // "chunks": ChunkCount(size)
  std::string type;      // "type": media type; left out when empty
  std::string modified;  // "modified": RFC 3339 time; left out when empty

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct Manifest {
  int64_t v = 1;             // "v": format version, 1 (0 is taken as 1 when sealing)
  std::string description;   // "description": left out when empty
  std::string message;       // "message": at most 10000 code points; left out when empty
  std::vector<ManifestFile> files;  // "files": always written

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Checks the manifest and seals it for the box. Errors:
// ErrUnknownManifestVersion, ErrInvalidManifest (a rule is broken),
// "nonce genereren: %w", ErrInvalidID, ErrManifestTooLarge, ErrInvalidKey.
kavelo::Result<kavelo::Bytes> EncryptManifest(kavelo::ByteView box_key, std::string_view box_id, Manifest manifest);

// Opens a sealed manifest of the box and checks it. Errors: ErrInvalidID,
// ErrManifestTooLarge, ErrDecrypt (too short, or authentication fails,
// also under another box's identifier), ErrUnknownManifestVersion,
// ErrInvalidKey, ErrInvalidManifest (not a manifest, or a rule is broken).
kavelo::Result<Manifest> DecryptManifest(kavelo::ByteView box_key, std::string_view box_id, kavelo::ByteView sealed);

}  // namespace kavelocrypto
