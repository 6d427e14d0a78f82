/*
 * Cuts a tree down to its dist folder and hands that back only when the files a page needs are all
 * there.
 */
#include "dist/dist.h"

#include <string>

namespace kavelo::frontend {

Result<FileTree> CheckDist(const FileTree& tree, const char* hint) {
  FileTree dist = tree.Sub("dist");
  for (const char* required : {"index.html", "style.css", "js/main.js"}) {
    if (!dist.Has(required))
      return errors::New(std::string("frontend: niet gebouwd (") + required +
                         " ontbreekt; " + hint + ")");
  }
  return dist;
}


}  // namespace kavelo::frontend
