// URL pieces the client builds and checks (inside the api module only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavelo::api {

// Escapes text for use as one path segment: everything but letters, digits,
// "-_.~" and "$&+:=@" is percent-encoded, so "/" or "?" in an identifier can
// never change the path.
std::string PathEscape(std::string_view text);

// Escapes text as a query component: everything but letters, digits and
// "-_.~" is percent-encoded, a space becomes "+" ("=" becomes "%3D").
std::string QueryEscape(std::string_view text);

// What the checks of storage addresses look at, from the same parser that
// sends the request; nullopt when the text is not an absolute URL.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;
  bool has_user = false;
  bool has_fragment = false;
};
std::optional<URLParts> ParseURL(std::string_view text);

namespace detail {
// The HTTP backend's own parser (url_curl.cpp, url_winhttp.cpp), given a
// text that starts as "scheme://authority" and holds no NUL.
std::optional<URLParts> ParseAbsoluteURL(const std::string& text);
}  // namespace detail

}  // namespace kavelo::api
