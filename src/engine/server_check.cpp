/*
 * Turns address text into either an accepted origin with an empty error, or an empty origin with
 * an error. checkServer lets api::Origin normalise first, so the scheme tests see its output and
 * not the raw text. isLoopbackHost decides only about origins without https, and only when
 * allow_dev is set.
 */
#include "engine/server_check.h"

#include <cctype>

#include "api/origin.h"
#include "core/error.h"
#include "platform/net.h"

namespace kavelo::engine {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of an origin's host-and-port, without the port and the brackets
// of an IPv6 address.
std::string_view hostName(std::string_view host_port) {
  // For "[::1]:9000" the bracket closes at index 4, so three characters from index 1 give "::1".
  if (host_port.starts_with('[')) return host_port.substr(1, host_port.find(']') - 1);
  // Without a port, find returns npos and substr keeps the whole text.
  return host_port.substr(0, host_port.find(':'));
}

}  // namespace

bool isLoopbackHost(std::string_view host_port) {
  std::string h = lower(hostName(host_port));
  return h == "localhost" || platform::IsLoopbackLiteral(h);
}

std::pair<std::string, Err> checkServer(std::string_view text, bool allow_dev) {
  auto origin = api::Origin(text);
  if (origin) {
    if (origin->starts_with("https://")) return {*origin, {}};
    std::string_view host = std::string_view(*origin).substr(std::string_view("http://").size());
    if (allow_dev && isLoopbackHost(host)) return {*origin, {}};
  }
  return {"", core::NewError(core::Code::kServerInvalid,
                             "Het adres van de server klopt niet. Het moet beginnen met https://.")};
}

}  // namespace kavelo::engine
