// Reading a storage answer's Content-Range header ("bytes 0-99/1000" or
// "bytes 0-99/*"), strictly: the unit, one space, three decimal numbers of
// 1 to 18 digits (so each fits an int64_t without overflow) and nothing
// else, no signs, no spaces, no other unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavelo::graph {

struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  std::optional<int64_t> total;  // empty for "*"
};

// The three numbers, or nothing when the text is not of that form. The
// order of first and last is left to the caller, which compares both with
// what it asked for.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace kavelo::graph
