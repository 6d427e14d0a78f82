// The command line of kavelo-devserver.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/server.h"

namespace kavelo::devserver {

struct Flags {
  Options options;
  bool help = false;
};

// An environment variable's value, or nullopt.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Parses the arguments after the program name ("--flag value" or
// "--flag=value"). Errors name the flag and what it wants. Storage secrets
// may come from env instead of the command line (see Usage).
Result<Flags> ParseFlags(const std::vector<std::string_view>& args, const EnvLookup& env = {});

// The text of --help.
std::string Usage();

}  // namespace kavelo::devserver
