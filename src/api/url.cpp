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

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
  if (!StrictStart(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  return detail::ParseAbsoluteURL(std::string(text));
}

}  // namespace kavelo::api
