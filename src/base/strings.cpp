/*
 * Works byte by byte with explicit ASCII comparisons, so the results do not depend on the C locale
 * and the bytes of a UTF-8 sequence never count as spaces or letters.
 */
#include "base/strings.h"

namespace kavelo {

namespace {
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

// The result points into the caller's text and must not outlive it; text of only white space gives
// an empty view.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string PercentEncode(std::string_view s, std::string_view keep, bool space_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, because a negative char such as 0xC3 would make c >> 4 an index before the start of
  // kHex.
  for (unsigned char c : s) {
    // Tested before the space rule, so a space listed in keep stays a space even with
    // space_as_plus.
    if (Unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High four bits first: "/" is 0x2F, giving "2" and then "F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kavelo
