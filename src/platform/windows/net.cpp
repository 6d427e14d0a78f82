#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

namespace kavelo::platform {

bool IsLoopbackLiteral(std::string_view host) {
  std::string h(host);
  if (h.empty() || h.find('\0') != std::string::npos) return false;
  in_addr v4;
  // inet_pton takes only the four-part dotted decimal form, as on Linux.
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

}  // namespace kavelo::platform
