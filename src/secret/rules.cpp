/*
 * Checks a name in two passes: each byte against an ASCII whitelist, then each part between
 * slashes.
 */
#include "secret/rules.h"

namespace kavelo::secret {

namespace {
bool allowedChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '_';
}
}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    if (!allowedChar(c)) return false;
  }
  size_t start = 0;
  while (true) {
    size_t end = name.find('/', start);
    // In "a//b" the second part starts and ends at 2, so it is empty and the name fails; "a/"
    // fails likewise.
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace kavelo::secret
