#include "platform/path.h"

namespace kavelo::platform {

bool IsAbsolutePath(std::string_view path) { return path.starts_with('/'); }

}  // namespace kavelo::platform
