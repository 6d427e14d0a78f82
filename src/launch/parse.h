// Reading a launch's arguments: the program's own command line at start, or
// those of a second start handed to the running instance.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kavelo::launch {

// The one failure of Parse.
extern const Err ErrInvalidArgs;  // "launch: ongeldige argumenten"

// At most one of the two is non-empty; both empty means the launch asked for
// nothing (no arguments, or options only).
struct Parsed {
  std::string link;                // one "vidiror:" handoff link, unchanged
  std::vector<std::string> paths;  // absolute paths, each once, in order
};

// The most paths one launch may hand over.
inline constexpr size_t kMaxPaths = 1000;

// Arguments beginning with "-" are options and are skipped. A link must be
// the only remaining argument; otherwise every remaining argument must be a
// non-empty absolute path without NUL characters (is_absolute decides what
// absolute means), and at most kMaxPaths of them. Anything else fails the
// whole launch with ErrInvalidArgs.
Result<Parsed> Parse(const std::vector<std::string>& args, const std::function<bool(std::string_view)>& is_absolute);

// Whether text is a handoff link: more than 7 bytes whose first 8 are
// "vidiror:" in any letter case.
bool IsHandoffLink(std::string_view text);

}  // namespace kavelo::launch
