// The command line of kavelo-devserver.
#pragma once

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

// Parses the arguments after the program name ("--flag value" or
// "--flag=value"). Errors name the flag and what it wants.
Result<Flags> ParseFlags(const std::vector<std::string_view>& args);

// The text of --help.
std::string Usage();

}  // namespace kavelo::devserver
