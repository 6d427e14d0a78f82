// Checking a server address the user or the policy gives.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace kavelo::engine {

// Whether the host of an origin's host-and-port ("localhost:8080",
// "[::1]:9000") is localhost or a literal loopback address.
bool isLoopbackHost(std::string_view host_port);

// The origin the engine accepts for text (normalised as the REST client
// does it, api::Origin): https always, http only with allow_dev and only on
// the loopback interface. Otherwise an empty origin and
// server_invalid "Het adres van de server klopt niet. Het moet beginnen met
// https://." (no cause).
std::pair<std::string, Err> checkServer(std::string_view text, bool allow_dev);

}  // namespace kavelo::engine
