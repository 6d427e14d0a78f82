// config.json in the data directory: the server the user chose and the last
// signed-in account.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "core/types.h"

namespace kavelo::engine {

struct DiskConfig {
  int64_t v = 1;           // format version, always 1
  std::string server_url;  // empty when it is the default or fixed by policy
  std::optional<core::Account> account;
};

// The configuration in dir; a missing, unreadable or damaged file, or one of
// another format version, gives an empty configuration (never an error).
DiskConfig readConfig(const std::string& dir);

// Replaces dir/config.json whole (through a temporary file ".config-..." in
// dir). Callers only log a failure and go on.
Err writeConfig(const std::string& dir, const std::string& server_url, const std::optional<core::Account>& account);

}  // namespace kavelo::engine
