#include <ctime>

#include "base/time.h"

namespace kavelo::detail {

long LocalFields(std::time_t t, std::tm& out) {
  if (localtime_s(&out, &t) != 0) {
    gmtime_s(&out, &t);
    return 0;
  }
  // The C runtime has no tm_gmtoff: the offset is the local fields read
  // back as if they were UTC, minus the moment itself.
  std::tm copy = out;
  return static_cast<long>(_mkgmtime(&copy) - t);
}

}  // namespace kavelo::detail
