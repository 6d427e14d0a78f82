/*
 * Fills the local calendar fields and returns the zone offset in seconds.
 */
#include <ctime>

#include "base/time.h"

namespace kavelo::detail {

long LocalFields(std::time_t t, std::tm& out) {
  localtime_r(&t, &out);
  return out.tm_gmtoff;
}

}  // namespace kavelo::detail
