// URL parsing by libcurl, the parser that sends the program's requests on
// Linux.
#include <curl/curl.h>

#include <cctype>

#include "api/url.h"

namespace kavelo::api::detail {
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

std::optional<URLParts> ParseAbsoluteURL(const std::string& s) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<URLParts> out;
  if (curl_url_set(u, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK) {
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

}  // namespace kavelo::api::detail
