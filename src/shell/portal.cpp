/*
 * Turns the configured server address into the portal page's address, or into nothing. PortalURL
 * takes the text apart from left to right (scheme, authority, host and port) and leaves at the
 * first part that does not fit. The result is put together from the lowered scheme, the checked
 * authority and the route, so nothing after the authority reaches the browser.
 */
#include "shell/portal.h"

namespace kavelo::shell {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Characters that may stand in a host name, an IPv4 address or (inside
// brackets) an IPv6 address. Anything else (spaces, controls, quotes) would
// change what the browser is asked to open.
bool HostChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%' || c == ':';
}

}  // namespace

std::optional<PortalAddress> PortalURL(std::string_view server, std::string_view route) {
  // scheme: a letter, then letters, digits, "+", "-" or ".".
  size_t colon = server.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(server[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = server[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme = Lower(server.substr(0, colon));
  std::string_view rest = server.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;  // not an address with a host part
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view hostname;
  std::string_view port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostname = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // The last colon splits off the port: "box.example:8443" gives "box.example" and "8443". A
    // colon still left in the host, as in an IPv6 address without brackets, is refused because the
    // port could not be told apart.
    size_t c = authority.rfind(':');
    hostname = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
    if (hostname.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hostname.empty()) return std::nullopt;
  for (char c : hostname) {
    if (!HostChar(c)) return std::nullopt;
  }
  for (char c : port) {
    if (!IsDigit(c)) return std::nullopt;
  }

  bool loopback = hostname == "localhost" || hostname == "127.0.0.1" || hostname == "::1";
  if (scheme != "https" && !(scheme == "http" && loopback)) return std::nullopt;
  PortalAddress out;
  out.host = std::string(authority);
  out.url = scheme + "://" + out.host + "/#/" + std::string(route);
  return out;
}

}  // namespace kavelo::shell
