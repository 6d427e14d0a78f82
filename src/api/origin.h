// The box server's address as the program keeps and compares it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kavelo::api {

// The normalised origin "scheme://host[:port]" in lower case, from a text
// such as " HTTPS://Box.Example.org/ ". Only http and https, a host, an
// optional numeric port and an empty path or "/" are accepted; user
// information, a query or a fragment is refused. Error: "api: ongeldig adres
// van de server".
Result<std::string> Origin(std::string_view text);

// The error of Origin (and of New for a bad address), compared by identity.
extern const Err ErrInvalidOrigin;

}  // namespace kavelo::api
