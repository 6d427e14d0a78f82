// Splits a fuzz input into its parts at every sep; the parts point into text.
#pragma once

#include <string_view>
#include <vector>

inline std::vector<std::string_view> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
}
