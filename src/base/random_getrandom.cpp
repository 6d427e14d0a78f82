// RandomBytes on Linux: the kernel's getrandom, which blocks only until the
// pool has been seeded once after boot.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/bytes.h"

namespace kavelo {

Err RandomBytes(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = getrandom(buf.data() + done, buf.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::New(std::string("random: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace kavelo
