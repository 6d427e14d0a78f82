// Storage addresses and block identifiers: the checks every address from
// the server passes before the client sends anything to it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/records.h"

namespace kavelo::api {

inline constexpr int64_t kMaxBlockIndex = 99999999;
inline constexpr size_t kMinSealedChunk = 16;
inline constexpr size_t kMaxSealedChunk = 4194320;  // a 4 MiB chunk plus its 16-byte tag
inline constexpr size_t kMaxChunksPerPart = 8;

// The block identifier of chunk index (0 to 99999999): the index as 8
// decimal digits, in standard base64 ("MDAwMDAwMDA=" for 0). Every
// identifier of a file has the same length, as block storage requires.
std::string BlockID(int64_t index);

// A URL template: "{blockId}" exactly once, and with it replaced an http or
// https URL with a host.
bool validTemplate(std::string_view text);

// A part URL: a URL with a host, no user information and no fragment, https,
// or http only when the server itself is reached over http.
bool validPartURL(std::string_view text, bool server_is_http);

// Every entry's part number lies in 0 .. parts-1 and its URL passes validPartURL.
bool validPartURLs(std::span<const PartURL> urls, int64_t parts, bool server_is_http);

}  // namespace kavelo::api
