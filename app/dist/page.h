// The page of this program: built in, or, in a build made for installing,
// read from the install prefix.
#pragma once

#include "base/filetree.h"
#include "base/result.h"
#include "dist/dist.h"

namespace kavelo::frontend {

Result<FileTree> ProgramPage();

}  // namespace kavelo::frontend
