/*
 * Builds block identifiers and decides which storage addresses may be used; both URL checks rest
 * on ParseURL.
 */
#include <fmt/format.h>

#include "api/storage.h"
#include "api/url.h"
#include "base/bytes.h"

namespace kavelo::api {

namespace {
constexpr std::string_view kPlaceholder = "{blockId}";
}

// The width of 8 is a minimum, so a larger index would yield a longer identifier; putBlock checks
// the range first.
std::string BlockID(int64_t index) { return Base64(AsBytes(fmt::format("{:08d}", index))); }

bool validTemplate(std::string_view text) {
  size_t at = text.find(kPlaceholder);
  // Searching again from at + 1 finds a second placeholder, which refuses the template.
  if (at == std::string_view::npos || text.find(kPlaceholder, at + 1) != std::string_view::npos) return false;
  // Built by concatenation: g++ 12 at -O2 warns falsely (-Wrestrict) on
  // std::string::replace here.
  std::string url = std::string(text.substr(0, at)) + "x" + std::string(text.substr(at + kPlaceholder.size()));
  auto u = ParseURL(url);
  return u && (u->scheme == "https" || u->scheme == "http") && !u->host.empty();
}

bool validPartURL(std::string_view text, bool server_is_http) {
  auto u = ParseURL(text);
  if (!u || u->host.empty() || u->has_user || u->has_fragment) return false;
  return u->scheme == "https" || (u->scheme == "http" && server_is_http);
}

bool validPartURLs(std::span<const PartURL> urls, int64_t parts, bool server_is_http) {
  // An empty list passes.
  for (const auto& p : urls)
    if (p.part < 0 || p.part >= parts || !validPartURL(p.url, server_is_http)) return false;
  return true;
}

}  // namespace kavelo::api
