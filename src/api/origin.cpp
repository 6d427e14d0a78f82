#include "api/origin.h"
#include "base/strings.h"

#include <cctype>

namespace kavelo::api {
namespace {

// Takes an unsigned char because isalnum is undefined for negative values, and the 0x80 test needs
// the byte's full range.
bool HostChar(unsigned char c) {
  // Letters, digits, "-", ".", "_", and the bytes of an international name
  // (curl converts those when it connects).
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80;
}

// host [":" port], the host a name or a bracketed IPv6 address, the port
// 1 to 5 digits up to 65535.
bool ValidAuthority(std::string_view a) {
  std::string_view host = a;
  std::string_view port;
  bool has_port = false;
  if (a.starts_with('[')) {
    size_t close = a.find(']');
    // In "[]" the closing bracket is at 1, so an empty address is refused here.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : a.substr(1, close - 1))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    host = a.substr(0, close + 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    // Cuts at the first colon, so an IPv6 address without brackets fails: "fe80::1" leaves the
    // port ":1", which is not all digits.
    size_t colon = a.find(':');
    if (colon != std::string_view::npos) {
      host = a.substr(0, colon);
      has_port = true;
      port = a.substr(colon + 1);
    }
    if (host.empty()) return false;
    for (unsigned char c : host)
      if (!HostChar(c)) return false;
  }
  if (has_port) {
    // The length limit also keeps the sum below at 99999 or less, so it can't overflow.
    if (port.empty() || port.size() > 5) return false;
    long n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n > 65535) return false;
  }
  return true;
}

}  // namespace

const Err ErrInvalidOrigin = errors::New("api: ongeldig adres van de server");

Result<std::string> Origin(std::string_view text) {
  const Err& kInvalid = ErrInvalidOrigin;
  std::string_view s = TrimSpace(text);
  size_t sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0) return kInvalid;
  std::string scheme = ToLower(s.substr(0, sep));
  if (scheme != "https" && scheme != "http") return kInvalid;
  std::string_view rest = s.substr(sep + 3);
  // No query, no fragment, and no user information.
  if (rest.find_first_of("?#@") != std::string_view::npos) return kInvalid;
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!path.empty() && path != "/") return kInvalid;
  if (!ValidAuthority(authority)) return kInvalid;
  return scheme + "://" + ToLower(authority);
}

}  // namespace kavelo::api
