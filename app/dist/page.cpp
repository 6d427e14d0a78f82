#include "dist/page.h"

#include <string>

#include "platform/datadir.h"

namespace kavelo::frontend {

Result<FileTree> ProgramPage() {
#ifdef KAVELO_PAGE_DIR
  // An installed program reads its page from its own install prefix, found
  // from where the executable lies: never from a source tree.
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return errors::New("frontend: het pad van het programma is onbekend");
  return DistFromDir(exe.substr(0, exe.rfind('/')) + "/" + KAVELO_PAGE_DIR);
#else
  return Dist();
#endif
}

}  // namespace kavelo::frontend
