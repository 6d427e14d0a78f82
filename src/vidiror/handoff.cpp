#include "vidiror/handoff.h"

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "vidiror/encode.h"

namespace kavelo::vidiror {

const Err ErrInvalidLink = errors::New("vidiror: het adres voldoet niet aan formaat v1");

namespace {

bool URLAlphabet(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads the payload's members into a handoff, refusing members other than
// v, d and i and members of the wrong type. Absent members stay empty, and
// valid() refuses them.
bool ReadPayload(const nlohmann::json& doc, Handoff* h) {
  if (!doc.is_object()) return false;
  bool version_1 = false;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& value = it.value();
    if (key == "v") {
      version_1 = value.is_number_integer() && value.get<int64_t>() == 1;
    } else if (key == "d") {
      if (!value.is_string()) return false;
      h->drive_id = value.get<std::string>();
    } else if (key == "i") {
      if (!value.is_array()) return false;
      for (const nlohmann::json& item : value) {
        if (!item.is_string()) return false;
        h->item_ids.push_back(item.get<std::string>());
      }
    } else {
      return false;
    }
  }
  return version_1;
}

}  // namespace

Result<Handoff> Parse(std::string_view link) {
  if (link.size() > kMaxLinkLength || !link.starts_with(kPrefix)) return ErrInvalidLink;
  std::string_view rest = link.substr(kPrefix.size());
  if (rest.empty() || !URLAlphabet(rest)) return ErrInvalidLink;
  auto payload = Base64URLDecode(rest);
  if (!payload) return ErrInvalidLink;
  std::string_view text = AsText(*payload);
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return ErrInvalidLink;
  Handoff h;
  if (!ReadPayload(doc, &h) || !valid(h)) return ErrInvalidLink;
  // Only the canonical spelling is accepted: white space, another member
  // order, escapes, repeated members or trailing data all differ here.
  auto canonical = encode(h);
  if (!canonical || *canonical != text) return ErrInvalidLink;
  return h;
}

}  // namespace kavelo::vidiror
