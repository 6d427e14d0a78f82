#include "crypto/hash.h"

#include "crypto/primitives.h"

namespace kavelocrypto {

kavelo::Result<std::array<uint8_t, 32>> Sha256(kavelo::ByteView data) { return detail::Sha256(data); }

kavelo::Result<std::array<uint8_t, 32>> HmacSha256(kavelo::ByteView key, kavelo::ByteView data) {
  return detail::HmacSha256(key, data);
}

bool ConstantTimeEqual(kavelo::ByteView a, kavelo::ByteView b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from stopping at the first difference.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace kavelocrypto
