// One JSON object read into its members with every value kept as its own
// raw JSON text, so that each reader decides how strictly to take a field
// (a size must be a plain decimal integer, a folder is any object, ...).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::graph {

using RawObject = std::map<std::string, std::string, std::less<>>;

// The members of text when it is exactly one JSON object (surrounding white
// space allowed); nullopt for anything else, including null and a cut text.
// A member named twice keeps its last value.
std::optional<RawObject> ParseRawObject(std::string_view text);

}  // namespace kavelo::graph
