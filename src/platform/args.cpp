/*
 * Copies argv into strings that own their text.
 */
#include "platform/args.h"

namespace kavelo::platform {

std::vector<std::string> Utf8Args(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace kavelo::platform
