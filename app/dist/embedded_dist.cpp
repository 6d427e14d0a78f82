#include "dist/dist.h"

// Apart from CheckDist so that a program that reads its page from disk
// links none of the embedded files.
namespace kavelo::frontend {

Result<FileTree> Dist() { return CheckDist(Embedded()); }

}  // namespace kavelo::frontend
