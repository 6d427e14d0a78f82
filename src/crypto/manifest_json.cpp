/*
 * Turns a Manifest into JSON text and back, and checks its rules. The text is written by hand,
 * which fixes the key order, the escapes and the treatment of invalid bytes; reading goes through
 * nlohmann::json and copies the known members into the structs. The writer and CountCodePoints
 * share Utf8SequenceAt, so a byte written as one U+FFFD also counts as one code point.
 * UnmarshalManifest checks syntax and member types alone, so its result must pass ValidateManifest
 * before ids, sizes or chunk counts can be relied on.
 */
#include <nlohmann/json.hpp>

#include <unordered_set>

#include "crypto/chunk.h"
#include "crypto/errors.h"
#include "crypto/keys.h"
#include "crypto/manifest_detail.h"

namespace kavelocrypto::detail {

using kavelo::Err;
using kavelo::Result;

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there
// does not start one (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, or a sequence cut short).
size_t Utf8SequenceAt(std::string_view s, size_t i) {
  // Past the end this yields 0x100, which lies in no byte range below, so a sequence cut short
  // fails without a separate length check.
  auto at = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : 0x100; };
  unsigned c = at(0);
  if (c < 0x80) return 1;
  auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xbf) { return b >= lo && b <= hi; };
  // 0xc0 and 0xc1 could only start overlong forms of ASCII, so the range begins at 0xc2.
  if (c >= 0xc2 && c <= 0xdf) return cont(at(1)) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    // The second byte carries the limits: e0 needs a0 or higher, or the form is overlong; ed stops
    // at 9f, as ed a0 80 would be the surrogate U+D800.
    unsigned lo = c == 0xe0 ? 0xa0 : 0x80;
    unsigned hi = c == 0xed ? 0x9f : 0xbf;
    return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    // Likewise f0 needs 90 or higher, and f4 stops at 8f: f4 90 80 80 would be U+110000.
    unsigned lo = c == 0xf0 ? 0x90 : 0x80;
    unsigned hi = c == 0xf4 ? 0x8f : 0xbf;
    return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

void WriteString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8SequenceAt(s, i);
      // Skipping one byte keeps what follows a broken sequence: e2 80 then "b" gives two U+FFFD
      // and the "b".
      if (n == 0) {
        out += "\xef\xbf\xbd";  // U+FFFD for this one byte
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// The key goes out unescaped, so it must be a plain literal; the caller writes the comma between
// members.
void WriteMember(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  WriteString(out, value);
}

void WriteMember(std::string& out, std::string_view key, int64_t value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

using Json = nlohmann::json;  // std::map objects: lookups stay logarithmic on hostile input

// Reads an optional member; absent or null leaves *out as it is.
bool ReadString(const Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool ReadInt64(const Json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // The parser stores non-negative integers as unsigned, so 9223372036854775808 (2^63) arrives
  // here and is refused instead of wrapping to a negative value.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  // 1.0 and 1e0 are parsed as floating point and stop here; what passes is a negative integer.
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

// A null list element is refused, unlike a null member. On failure f may be partly filled, and the
// caller drops it.
bool ReadFile(const Json& v, ManifestFile* f) {
  if (!v.is_object()) return false;
  return ReadString(v, "id", &f->id) && ReadString(v, "name", &f->name) && ReadInt64(v, "size", &f->size) &&
         ReadString(v, "source", &f->source) && ReadInt64(v, "chunks", &f->chunks) &&
         ReadString(v, "type", &f->type) && ReadString(v, "modified", &f->modified);
}

}  // namespace

int64_t CountCodePoints(std::string_view text) {
  int64_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = Utf8SequenceAt(text, i);
    i += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

Err ValidateManifest(const Manifest& m) {
  if (m.v != 1) return ErrUnknownManifestVersion;
  if (CountCodePoints(m.message) > kMaxMessageCodePoints) return ErrInvalidManifest;
  // Holds views into m.files, so no identifier is copied; m must stay unchanged while the set
  // lives.
  std::unordered_set<std::string_view> seen;
  for (const ManifestFile& f : m.files) {
    // The size range is tested before ChunkCount is called, and insert reports false for an
    // identifier seen earlier.
    bool ok = ValidID(f.id) && f.size >= 0 && f.size <= kMaxFileSize && f.chunks == ChunkCount(f.size) &&
              (f.source == "local" || f.source == "sharepoint") && seen.insert(f.id).second;
    if (!ok) return ErrInvalidManifest;
  }
  return {};
}

std::string MarshalManifest(const Manifest& m) {
  std::string out;
  out.reserve(64 + m.description.size() + m.message.size() + m.files.size() * 160);
  out += '{';
  WriteMember(out, "v", m.v);
  // "v" is always written first, so each later member can simply start with a comma.
  if (!m.description.empty()) {
    out += ',';
    WriteMember(out, "description", m.description);
  }
  if (!m.message.empty()) {
    out += ',';
    WriteMember(out, "message", m.message);
  }
  out += ",\"files\":[";
  for (size_t i = 0; i < m.files.size(); ++i) {
    const ManifestFile& f = m.files[i];
    if (i > 0) out += ',';
    out += '{';
    WriteMember(out, "id", f.id);
    out += ',';
    WriteMember(out, "name", f.name);
    out += ',';
    WriteMember(out, "size", f.size);
    out += ',';
    WriteMember(out, "source", f.source);
    out += ',';
    WriteMember(out, "chunks", f.chunks);
    if (!f.type.empty()) {
      out += ',';
      WriteMember(out, "type", f.type);
    }
    if (!f.modified.empty()) {
      out += ',';
      WriteMember(out, "modified", f.modified);
    }
    out += '}';
  }
  out += "]}";
  return out;
}

Result<Manifest> UnmarshalManifest(std::string_view text) {
  // With exceptions off, bad syntax gives a discarded value; trailing text and invalid UTF-8 count
  // as bad syntax too.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return ErrInvalidManifest;
  Manifest m;
  // The struct's default of 1 would let a text without "v" pass ValidateManifest.
  m.v = 0;  // an absent version is no version
  if (!ReadInt64(doc, "v", &m.v) || !ReadString(doc, "description", &m.description) ||
      !ReadString(doc, "message", &m.message))
    return ErrInvalidManifest;
  auto files = doc.find("files");
  if (files != doc.end() && !files->is_null()) {
    if (!files->is_array()) return ErrInvalidManifest;
    m.files.reserve(files->size());
    for (const Json& v : *files) {
      ManifestFile f;
      if (!ReadFile(v, &f)) return ErrInvalidManifest;
      m.files.push_back(std::move(f));
    }
  }
  return m;
}

}  // namespace kavelocrypto::detail
