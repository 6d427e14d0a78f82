/*
 * Checks a handoff, then builds its JSON by plain concatenation, which encodeLink wraps in
 * base64url behind the prefix. Parse compares a link's payload with encode's output, so changing a
 * single byte written here makes existing links invalid.
 */
#include "vidiror/encode.h"

#include <unordered_set>

#include "base/bytes.h"

namespace kavelo::vidiror {

bool validID(std::string_view id) {
  if (id.empty() || id.size() > kMaxIDLength) return false;
  for (char c : id) {
    // Quotes, backslashes and control characters must stay out, because encode writes identifiers
    // unescaped.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid(const Handoff& h) {
  if (!validID(h.drive_id) || h.item_ids.empty() || h.item_ids.size() > kMaxItems) return false;
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : h.item_ids) {
    // A repeat makes insert return false, so "A1","A1" is refused while "A1","a1" passes.
    if (!validID(id) || !seen.insert(id).second) return false;
  }
  return true;
}

Result<std::string> encode(const Handoff& h) {
  if (!valid(h)) return ErrInvalidLink;
  // Valid identifiers hold no character that JSON escapes, so they are
  // written as they are.
  std::string out = "{\"v\":1,\"d\":\"" + h.drive_id + "\",\"i\":[";
  for (size_t i = 0; i < h.item_ids.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += h.item_ids[i];
    out += '"';
  }
  out += "]}";
  return out;
}

Result<std::string> encodeLink(const Handoff& h) {
  std::string payload = TRY(encode(h));
  return std::string(kPrefix) + Base64URL(AsBytes(payload));
}

}  // namespace kavelo::vidiror
