// Small text helpers shared by every module (ASCII rules, as the wire
// formats they serve use them).
#pragma once

#include <string>
#include <string_view>

namespace kavelo {

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

// ASCII letters in lower case; other bytes unchanged.
std::string ToLower(std::string_view s);

// Percent-encoding: ASCII letters, digits, "-._~" and the bytes in keep stay
// as they are; every other byte becomes "%XX" with upper-case hexadecimal.
// With space_as_plus a space becomes "+" (form encoding).
std::string PercentEncode(std::string_view s, std::string_view keep = {}, bool space_as_plus = false);

}  // namespace kavelo
