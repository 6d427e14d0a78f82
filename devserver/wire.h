// What crosses the wire: the rules of identifiers, chunk sizes and addresses,
// and the JSON form of the server's records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "devserver/store.h"

namespace kavelo::devserver {

inline constexpr int64_t kChunkSize = 4194304;          // plaintext bytes of a full chunk
inline constexpr int64_t kSealedChunkSize = 4194320;    // a full chunk plus its 16-byte tag
inline constexpr int64_t kTagSize = 16;
inline constexpr int64_t kMaxChunks = 100000000;        // block identifiers have 8 digits
inline constexpr int64_t kMaxManifestBytes = 1048576;
inline constexpr int64_t kMinManifestBytes = 29;        // format byte, nonce and tag
inline constexpr int kMaxPartsPerRequest = 64;
inline constexpr int kTicketPartURLs = 16;              // part URLs handed out with a ticket

// A box or file identifier: 36 characters, lower-case hexadecimal digits and
// "-" at positions 8, 13, 18 and 23.
bool ValidID(std::string_view id);

// Trimmed and lower case; empty when it is not an address (no white space or
// "@" inside the parts, a "." after the "@", at most 254 bytes).
std::string NormalizeEmail(std::string_view text);

// Chunk count of a plaintext size (1 for an empty file).
int64_t ChunkCount(int64_t size);
// Plaintext size announced by a registration, or nullopt when the cipher size
// does not fit the chunk count.
std::optional<int64_t> PlainSize(int64_t chunks, int64_t cipher_size);

// Chunk range [first, end) of part p.
struct PartRange {
  int64_t first = 0;
  int64_t end = 0;
};
PartRange PartChunks(const FileRecord& f, int64_t part);
int64_t PartCount(const FileRecord& f);

// The block identifier of a chunk index ("%08d" in base64), and back.
std::string BlockID(int64_t index);
std::optional<int64_t> ParseBlockID(std::string_view id);

// The version in an entity tag ("17", W/"17"); nullopt when it is none.
std::optional<int64_t> ParseETag(std::string_view tag);
std::string ETag(int64_t version);

// Status as reported: "expired" once the expiry has passed for an open or
// shared box.
std::string EffectiveStatus(const BoxRecord& b, Time now);

json::Value BoxJSON(const BoxRecord& b, const std::vector<FileRecord>& files, Time now);
json::Value ErrorJSON(std::string_view code, const std::vector<int64_t>* missing = nullptr);

}  // namespace kavelo::devserver
