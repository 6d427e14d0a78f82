// What a secret's name and value may be; shared by every store.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavelo::secret {

inline constexpr size_t kMaxNameBytes = 200;
inline constexpr size_t kMaxValueBytes = 16384;

// 1 to 200 bytes of a-z 0-9 - . / : _; split at '/', no part is empty, "."
// or "..". '#' is never allowed, so a name never collides with the item
// names of its chunks.
bool ValidName(std::string_view name);

}  // namespace kavelo::secret
