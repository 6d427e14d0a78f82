#include "api/url.h"

#include <cctype>

#include <curl/curl.h>

#include "base/strings.h"

namespace kavelo::api {
namespace {

// The part as its own text, or nullopt when the URL has none.
std::optional<std::string> Part(CURLU* u, CURLUPart part) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return std::nullopt;
  std::string s(p);
  curl_free(p);
  return s;
}

}  // namespace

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
  if (!StrictStart(text)) return std::nullopt;
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<URLParts> out;
  std::string s(text);
  if (s.find('\0') == std::string::npos && curl_url_set(u, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK) {
    auto scheme = Part(u, CURLUPART_SCHEME);
    auto host = Part(u, CURLUPART_HOST);
    if (scheme) {
      out = URLParts{};
      out->scheme = *scheme;
      for (auto& c : out->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out->host = host.value_or("");
      out->has_user = Part(u, CURLUPART_USER).has_value() || Part(u, CURLUPART_PASSWORD).has_value();
      out->has_fragment = Part(u, CURLUPART_FRAGMENT).has_value();
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace kavelo::api
