#include "launch/parse.h"

#include <unordered_set>

namespace kavelo::launch {

const Err ErrInvalidArgs = errors::New("launch: ongeldige argumenten");

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsHandoffLink(std::string_view text) {
  static constexpr std::string_view kScheme = "vidiror:";
  if (text.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (Lower(text[i]) != kScheme[i]) return false;
  }
  return true;
}

Result<Parsed> Parse(const std::vector<std::string>& args, const std::function<bool(std::string_view)>& is_absolute) {
  std::vector<const std::string*> rest;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') continue;
    rest.push_back(&a);
  }
  Parsed out;
  if (rest.empty()) return out;

  size_t links = 0;
  for (const auto* a : rest) links += IsHandoffLink(*a) ? 1 : 0;
  if (links > 0) {
    if (links != 1 || rest.size() != 1) return ErrInvalidArgs;
    out.link = *rest[0];
    return out;
  }
  if (rest.size() > kMaxPaths) return ErrInvalidArgs;

  std::unordered_set<std::string_view> seen;
  for (const auto* a : rest) {
    if (a->empty() || a->find('\0') != std::string::npos || !is_absolute(*a)) return ErrInvalidArgs;
    if (!seen.insert(*a).second) continue;
    out.paths.push_back(*a);
  }
  return out;
}

}  // namespace kavelo::launch
