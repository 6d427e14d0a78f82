/*
 * Splits a value into numbered items behind one checksummed header item and joins them again on
 * reading. Set writes the chunks, then the header, then removes chunks the previous value had
 * beyond the new count. Get returns a value only when the header parses and both its length and
 * digest agree with the joined chunks. Each operation holds mu_ across its backend calls, so the
 * steps of two operations on one store never interleave; two stores over the same backend share no
 * lock.
 */
#include "secret/chunked.h"


#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/hash.h"
#include "secret/rules.h"

namespace kavelo::secret {

namespace {

constexpr size_t kDigestHexChars = 64;

struct Header {
  size_t chunks = 0;
  size_t length = 0;
  std::string digest;
};

std::string sha256Hex(ByteView value) {
  // SHA-256 of a buffer in memory cannot fail short of the backend failing;
  // should it, the empty digest never matches a header and reads as not found.
  auto digest = kavelocrypto::Sha256(value);
  if (!digest) return {};
  return Hex(*digest);
}

std::string chunkName(std::string_view name, size_t index) { return fmt::format("{}#{}", name, index); }

// Rounds up: 2,001 bytes give 4,000 / 2,000 = 2 chunks, 0 bytes give 1,999 / 2,000 = 0, and 16,384
// bytes give 9, which is kMaxChunks.
size_t chunkCount(size_t length) { return (length + kChunkBytes - 1) / kChunkBytes; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The views point into text, so its bytes must outlive them; parseHeader copies the digest for
// that reason. Runs of white space, also at either end, make no empty fields.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Leading zeros pass, so "007" is 7. An empty field, a sign, a number too big for size_t or one
// above max gives nullopt.
std::optional<size_t> decimal(std::string_view text, size_t max) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// A valid header splits at white space into "v1", a chunk count from 0 to 9,
// a length from 0 to 16,384 and a field of exactly 64 characters.
std::optional<Header> parseHeader(ByteView item) {
  std::vector<std::string_view> f = fields(AsText(item));
  if (f.size() != 4 || f[0] != "v1") return std::nullopt;
  auto chunks = decimal(f[1], kMaxChunks);
  auto length = decimal(f[2], kMaxValueBytes);
  if (!chunks || !length || f[3].size() != kDigestHexChars) return std::nullopt;
  return Header{*chunks, *length, std::string(f[3])};
}

class ChunkedStore final : public Store {
 public:
  explicit ChunkedStore(std::shared_ptr<ItemBackend> items) : items_(std::move(items)) {}

  Err Delete(const Context&, std::string_view name) override {
    if (!ValidName(name)) return ErrInvalidName;
    std::lock_guard lock(mu_);
    // Without a readable header, chunks may still be left from a torn write:
    // remove every chunk a secret can have.
    size_t count = kMaxChunks;
    Result<Bytes> header = items_->read(name);
    if (header) {
      if (auto parsed = parseHeader(*header)) count = parsed->chunks;
    } else if (!errors::Is(header.error(), ErrNotFound)) {
      return header.error();
    }
    // The header goes first: if removing a chunk then fails, Get already reports not found, and a
    // repeated Delete, finding no header, tries all kMaxChunks names.
    TRY(items_->remove(name));
    for (size_t i = 0; i < count; ++i) TRY(items_->remove(chunkName(name, i)));
    return {};
  }

  Result<Bytes> Get(const Context&, std::string_view name) override {
    if (!ValidName(name)) return ErrInvalidName;
    std::lock_guard lock(mu_);
    Bytes header_item = TRY(items_->read(name));
    std::optional<Header> header = parseHeader(header_item);
    if (!header) return ErrNotFound;

    Bytes value;
    // With the full length reserved, and the fits check keeping value within it, appending never
    // reallocates and so leaves no unwiped copy behind.
    value.reserve(header->length);
    for (size_t i = 0; i < header->chunks; ++i) {
      Result<Bytes> chunk = items_->read(chunkName(name, i));
      if (!chunk) {
        Wipe(value);
        return errors::Is(chunk.error(), ErrNotFound) ? ErrNotFound : chunk.error();
      }
      // For a length of 5 and the chunks "hello" and "!", the first fits (0 + 5) and the second
      // does not (5 + 1).
      bool fits = value.size() + chunk->size() <= header->length;
      if (fits) value.insert(value.end(), chunk->begin(), chunk->end());
      Wipe(*chunk);
      if (!fits) {
        Wipe(value);
        return ErrNotFound;
      }
    }
    if (value.size() != header->length || sha256Hex(value) != header->digest) {
      Wipe(value);
      return ErrNotFound;
    }
    return value;
  }

  Err Set(const Context&, std::string_view name, ByteView value) override {
    if (!ValidName(name)) return ErrInvalidName;
    if (value.size() > kMaxValueBytes) return ErrTooLarge;
    std::lock_guard lock(mu_);
    // Must be read before the header is replaced, as the old header is what records the old count.
    // Going from 5,000 to 100 bytes, old_count is 3 and count is 1, so chunks 1 and 2 are removed
    // at the end.
    size_t old_count = 0;
    if (Result<Bytes> old = items_->read(name)) {
      if (auto parsed = parseHeader(*old)) old_count = parsed->chunks;
    }
    size_t count = chunkCount(value.size());
    for (size_t i = 0; i < count; ++i) {
      size_t offset = i * kChunkBytes;
      TRY(items_->write(chunkName(name, i), value.subspan(offset, std::min(kChunkBytes, value.size() - offset))));
    }
    std::string header = fmt::format("v1 {} {} {}", count, value.size(), sha256Hex(value));
    TRY(items_->write(name, AsBytes(header)));
    for (size_t i = count; i < old_count; ++i) TRY(items_->remove(chunkName(name, i)));
    return {};
  }

 private:
  std::mutex mu_;
  std::shared_ptr<ItemBackend> items_;
};

}  // namespace

std::unique_ptr<Store> NewChunked(std::shared_ptr<ItemBackend> items) {
  return std::make_unique<ChunkedStore>(std::move(items));
}

}  // namespace kavelo::secret
