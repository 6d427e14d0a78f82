/*
 * Checks and converts what passes between text or JSON and the server's own values. Bad input
 * comes back as false, an empty string or nullopt. PlainSize tests a claimed chunk count against
 * ChunkCount, and BoxJSON relies on it for its total. Nothing is kept between calls.
 */
#include "devserver/wire.h"

#include <cctype>

#include <fmt/format.h>

#include "base/bytes.h"

namespace kavelo::devserver {

// Upper-case digits fail, so an identifier has one spelling and compares as plain text.
bool ValidID(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string NormalizeEmail(std::string_view text) {
  // The cast is needed because isspace is undefined for a negative char, which a non-ASCII byte
  // can be.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 254) return {};
  std::string s;
  for (char c : text) {
    if (space(c)) return {};
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  size_t at = s.find('@');
  if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos) return {};
  // The domain needs a "." with something on both sides of it.
  std::string_view domain = std::string_view(s).substr(at + 1);
  // The bounds skip the first and last characters: "b.c" passes, while ".c", "c." and an empty
  // domain do not.
  for (size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == '.') return s;
  return {};
}

// Subtracting 1 first keeps an exact multiple from gaining a chunk: 4194304 gives 1, 4194305 gives
// 2. The shift by 22 must stay in step with kChunkSize.
int64_t ChunkCount(int64_t size) { return size <= 0 ? 1 : ((size - 1) >> 22) + 1; }

std::optional<int64_t> PlainSize(int64_t chunks, int64_t cipher_size) {
  // The upper bound also keeps chunks * kTagSize from overflowing.
  if (chunks < 1 || chunks > kMaxChunks) return std::nullopt;
  // Compared before subtracting: a size near the smallest int64 would overflow.
  if (cipher_size < chunks * kTagSize) return std::nullopt;
  int64_t plain = cipher_size - chunks * kTagSize;
  // 2 chunks with 4194337 bytes leave 4194305 and pass; 2 with 32 leave 0, which takes 1 chunk,
  // and fail.
  if (ChunkCount(plain) != chunks) return std::nullopt;
  return plain;
}

// Expects part to be from 0 to PartCount - 1. With 5 chunks and 2 blocks a part, part 2 is cut to
// [4, 5).
PartRange PartChunks(const FileRecord& f, int64_t part) {
  int64_t first = part * f.blocks_per_part;
  return {first, std::min(f.chunks, first + f.blocks_per_part)};
}

int64_t PartCount(const FileRecord& f) {
  if (f.blocks_per_part <= 0) return 0;
  return (f.chunks + f.blocks_per_part - 1) / f.blocks_per_part;
}

std::string BlockID(int64_t index) { return Base64(AsBytes(fmt::format("{:08d}", index))); }

std::optional<int64_t> ParseBlockID(std::string_view id) {
  if (id.size() != 12) return std::nullopt;
  auto raw = Base64Decode(id);
  if (!raw || raw->size() != 8) return std::nullopt;
  int64_t v = 0;
  for (uint8_t c : *raw) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Exactly one text per index.
  if (BlockID(v) != id) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseETag(std::string_view tag) {
  while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  // At most 20 characters with the quotes means at most 18 digits, which int64 holds without
  // overflow.
  if (tag.size() < 3 || tag.size() > 20 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  tag = tag.substr(1, tag.size() - 2);
  int64_t v = 0;
  for (char c : tag) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string ETag(int64_t version) { return fmt::format("\"{}\"", version); }

std::string EffectiveStatus(const BoxRecord& b, Time now) {
  // The expiry moment itself already counts as expired. The record keeps its stored status.
  if ((b.status == "open" || b.status == "shared") && now >= b.expires_at) return "expired";
  return b.status;
}

json::Value BoxJSON(const BoxRecord& b, const std::vector<FileRecord>& files, Time now) {
  json::Value v = json::Value::object();
  v["id"] = b.id;
  v["status"] = EffectiveStatus(b, now);
  v["recipientEmail"] = b.recipient;
  v["expiresAt"] = FormatRFC3339(b.expires_at);
  v["createdAt"] = FormatRFC3339(b.created_at);
  v["sharedAt"] = json::FromTime(b.shared_at);
  // Only on a revoked box: an older client reads the record as before.
  if (b.revoked_at) v["revokedAt"] = FormatRFC3339(*b.revoked_at);
  int64_t total = 0;
  json::Value list = json::Value::array();
  for (const auto& f : files) {
    // A file whose sizes disagree adds 0 here but is still listed and counted in fileCount.
    total += PlainSize(f.chunks, f.cipher_size).value_or(0);
    json::Value jf = json::Value::object();
    jf["fileId"] = f.file_id;
    jf["chunks"] = f.chunks;
    jf["cipherSize"] = f.cipher_size;
    jf["status"] = f.complete ? "complete" : "uploading";
    list.push_back(std::move(jf));
  }
  v["fileCount"] = static_cast<int64_t>(files.size());
  v["totalBytes"] = total;
  v["manifestVersion"] = b.manifest_version;
  v["files"] = std::move(list);
  return v;
}

json::Value ErrorJSON(std::string_view code, const std::vector<int64_t>* missing) {
  json::Value v = json::Value::object();
  v["error"] = std::string(code);
  // Null leaves the member out; an empty list still sets it.
  if (missing) v["missing"] = *missing;
  return v;
}

}  // namespace kavelo::devserver
