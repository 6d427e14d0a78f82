#include "dist/page.h"

#include <filesystem>
#include <string>

#include "platform/datadir.h"

namespace kavelo::frontend {

Result<FileTree> ProgramPage() {
#ifdef KAVELO_PAGE_DIR
  // An installed program reads its page from its own install prefix, found
  // from where the executable lies: never from a source tree.
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return errors::New("frontend: het pad van het programma is onbekend");
  // Normalised, so that a message names the folder plainly.
  return DistFromDir((std::filesystem::path(exe).parent_path() / KAVELO_PAGE_DIR).lexically_normal().string());
#else
  return Dist();
#endif
}

}  // namespace kavelo::frontend
