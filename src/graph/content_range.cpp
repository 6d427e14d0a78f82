/*
 * Cuts the header text from the front, piece by piece, with each helper shortening the caller's
 * view by what it accepted, so the steps must run in the order of the header and the first
 * mismatch ends in nullopt.
 */
#include "graph/content_range.h"

namespace kavelo::graph {
namespace {

constexpr size_t kMaxDigits = 18;  // 10^18 - 1 < 2^63

// Takes the decimal number at the front of text, up to the first non-digit.
std::optional<int64_t> TakeNumber(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > kMaxDigits) return std::nullopt;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (text[i] - '0');
  text.remove_prefix(n);
  return v;
}

bool TakeChar(std::string_view& text, char c) {
  if (!text.starts_with(c)) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  ContentRange r;
  auto first = TakeNumber(text);
  if (!first || !TakeChar(text, '-')) return std::nullopt;
  auto last = TakeNumber(text);
  if (!last || !TakeChar(text, '/')) return std::nullopt;
  r.first = *first;
  r.last = *last;
  // Tested before TakeNumber, which would refuse the star; total stays empty.
  if (text == "*") return r;
  r.total = TakeNumber(text);
  // Text left after the total is refused too: "1000x" leaves "x".
  if (!r.total || !text.empty()) return std::nullopt;
  return r;
}

}  // namespace kavelo::graph
