// The web user interface built into the program.
#pragma once

#include "base/filetree.h"
#include "base/result.h"

namespace kavelo::frontend {

// Every embedded file, named below "dist/" ("dist/index.html").
const FileTree& Embedded();

// The files below dist in tree, once index.html, style.css and js/main.js
// are found there (checked in this order); else "frontend: niet gebouwd"
// with a hint that names the build step.
Result<FileTree> CheckDist(const FileTree& tree);

// CheckDist of the embedded files.
Result<FileTree> Dist();

}  // namespace kavelo::frontend
