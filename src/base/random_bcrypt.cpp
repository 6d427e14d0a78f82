// RandomBytes on Windows: CNG's system-preferred generator (the one the
// system seeds and reseeds itself), so no algorithm handle is kept.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "base/bytes.h"

namespace kavelo {

Err RandomBytes(std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    // BCryptGenRandom takes a ULONG count; larger buffers go in pieces.
    ULONG n = static_cast<ULONG>(std::min<size_t>(buf.size() - done, 1u << 30));
    NTSTATUS st = BCryptGenRandom(nullptr, buf.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return errors::New("random: BCryptGenRandom mislukt (status " + std::to_string(st) + ")");
    done += n;
  }
  return {};
}

}  // namespace kavelo
