// The recipient's page, built into the program from devserver/page/.
#pragma once

#include <string_view>

namespace kavelo::devserver {

struct Asset {
  std::string_view name;  // file name in devserver/page/
  std::string_view body;
};

// The asset with this file name, or nullptr.
const Asset* FindAsset(std::string_view name);

}  // namespace kavelo::devserver
