// The address of the organisation's web portal on the box server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavelo::shell {

struct PortalAddress {
  std::string url;   // scheme "://" host[:port] "/#/" route
  std::string host;  // the host part with its port, for messages
};

// The portal page route on the server at server (an absolute address):
// https only, or http on a loopback host; the server's path, query and
// fragment are dropped. Nothing for anything else, including an address
// with user information.
std::optional<PortalAddress> PortalURL(std::string_view server, std::string_view route);

}  // namespace kavelo::shell
