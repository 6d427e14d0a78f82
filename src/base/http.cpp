/*
 * Holds the shared HTTP helpers: header fields kept as an ordered list and matched by EqualFold,
 * the size of a request body, network errors and the host part of a URL. Header lookups are linear
 * scans, and a name may occur more than once when it was put in with Add.
 */
#include "base/http.h"

#include <cctype>

namespace kavelo::http {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) return true;
  return false;
}

// The new field goes to the end of the list, so a replaced one loses its old place.
void Headers::Set(std::string_view name, std::string value) {
  Remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

size_t Request::BodySize() const {
  if (body_stream != nullptr) return body_stream->Size();
  if (body_parts.empty()) return body.size();
  size_t n = 0;
  for (auto p : body_parts) n += p.size();
  return n;
}

Err NewNetworkError(std::string text) { return Err(std::make_shared<NetworkError>(std::move(text))); }

bool IsNetworkError(const Err& err) { return errors::As<NetworkError>(err) != nullptr; }

std::string HostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path is cut off before the search for '@', so an '@' in a path or query is not taken for
  // the end of user info. After the scheme, "a@B:80/x" becomes "a@B:80", then "B:80", then "b:80".
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host(authority);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace kavelo::http
