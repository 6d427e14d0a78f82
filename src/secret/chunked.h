// The chunked store: a secret kept as a header item plus numbered chunk items
// in an item backend whose items are small (the system's credential store).
//
// For a secret named N holding V:
//   N      "v1 <chunks> <length> <sha-256 of V, 64 lower-case hex digits>"
//   N#0    bytes 0 to 1,999 of V
//   N#1    bytes 2,000 to 3,999, and so on (every chunk but the last is full)
// The header is written after the chunks, so an interrupted write leaves
// either the old header, whose digest then fails against the new chunks, or
// the complete new secret; a torn, mixed or foreign item set reads as not
// found, never as a wrong value.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "secret/secret.h"

namespace kavelo::secret {

inline constexpr size_t kChunkBytes = 2000;
inline constexpr size_t kMaxChunks = 9;

// Where the chunked store keeps its items. Item names are secret names,
// possibly followed by '#' and a chunk number.
class ItemBackend {
 public:
  virtual ~ItemBackend() = default;
  // The item's bytes; ErrNotFound (itself) when there is no such item.
  virtual Result<Bytes> read(std::string_view name) = 0;
  // Removes the item; no error when there is none.
  virtual Err remove(std::string_view name) = 0;
  // Creates or replaces the item.
  virtual Err write(std::string_view name, ByteView bytes) = 0;
};

// Every operation of the store runs under one lock of the store.
std::unique_ptr<Store> NewChunked(std::shared_ptr<ItemBackend> items);

}  // namespace kavelo::secret
