// The shell's shell.json on whatever is on disk (a hand edit, a cut write,
// another program's file), read the way the shell reads it at start.
//
// What must hold: reading never fails the program (damage gives the
// defaults), and what was read is usable as it stands: saving it and
// loading again gives the same settings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "platform/fs.h"
#include "shell/settings.h"

namespace {

using namespace kavelo;

const std::string& Dir() {
  static const std::string* dir = new std::string(*platform::MakeTempDir("fuzz-settings-"));
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& dir = Dir();
  if (platform::WriteFileAtomic(dir + "/shell.json", AsBytes(input), ".fuzz-", 0600)) std::abort();

  shell::Settings s = shell::LoadSettings(dir);
  if (shell::SaveSettings(dir, s)) std::abort();
  if (shell::LoadSettings(dir) != s) std::abort();
  return 0;
}
