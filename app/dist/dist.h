// The web user interface built into the program.
#pragma once

#include <string>

#include "base/filetree.h"
#include "base/result.h"

namespace kavelo::frontend {

// Every embedded file, named below "dist/" ("dist/index.html").
const FileTree& Embedded();

// The hint of a page that is missing from a build tree.
inline constexpr const char* kBuildHint = "bouw het programma met ./dev build";
// The hint of a page that is missing from an installed program.
inline constexpr const char* kInstallHint = "installeer het pakket kavelo-desktop opnieuw";

// The files below dist in tree, once index.html, style.css and js/main.js
// are found there (checked in this order); else "frontend: niet gebouwd"
// with a hint that names the step that puts them there.
Result<FileTree> CheckDist(const FileTree& tree, const char* hint = kBuildHint);

// CheckDist of the embedded files.
Result<FileTree> Dist();

// CheckDist of the files in the directory page_dir (an installed page, read
// once into memory and kept for the life of the process), with the hint of
// an installed program.
Result<FileTree> DistFromDir(const std::string& page_dir);

}  // namespace kavelo::frontend
