#include "api/url.h"

#include <cctype>

#include "base/strings.h"

namespace kavelo::api {
std::string PathEscape(std::string_view text) { return PercentEncode(text, "$&+:=@"); }

std::string QueryEscape(std::string_view text) { return PercentEncode(text, "", true); }

namespace {

// "scheme://" and then an authority: curl would also read "https:/h" and
// "https:///h" as the host h, which a strict parser refuses.
bool StrictStart(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return sep + 3 < text.size() && text[sep + 3] != '/' && text[sep + 3] != '\\';
}

// A URL holds no white space or control characters. curl refuses them;
// WinHTTP would take "https://s.example/p q" and escape the space on the
// way out, so the same address would pass on one platform only.
bool PlainCharacters(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
  if (!StrictStart(text) || !PlainCharacters(text)) return std::nullopt;
  return detail::ParseAbsoluteURL(std::string(text));
}

}  // namespace kavelo::api
