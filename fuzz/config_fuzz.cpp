// The engine's config.json on whatever is on disk (a hand edit, a cut write,
// another program's file), read the way the engine reads it at start.
//
// What must hold: reading never fails the program (damage gives the empty
// configuration of version 1), and what was read is usable as it stands:
// writing it back and reading again gives the same server and account.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "engine/config.h"
#include "platform/fs.h"

namespace {

using namespace kavelo;

const std::string& Dir() {
  static const std::string* dir = new std::string(*platform::MakeTempDir("fuzz-config-"));
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& dir = Dir();
  if (platform::WriteFileAtomic(dir + "/config.json", AsBytes(input), ".fuzz-", 0600)) std::abort();

  engine::DiskConfig c = engine::readConfig(dir);
  if (c.v != 1) std::abort();
  if (engine::writeConfig(dir, c.server_url, c.account)) std::abort();
  engine::DiskConfig again = engine::readConfig(dir);
  if (again.v != 1 || again.server_url != c.server_url || again.account != c.account) std::abort();
  return 0;
}
