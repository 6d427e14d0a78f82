/*
 * Registers by planning for the user's own directories and applying that plan.
 */
#include "osint/osint.h"

namespace kavelo::osint {

Err Register(const std::string& exe, bool share_entry) {
  XdgDirs dirs = TRY(UserDirs());
  XdgPlan plan = TRY(BuildXdgPlan(exe, share_entry, dirs));
  return Apply(plan);
}

}  // namespace kavelo::osint
