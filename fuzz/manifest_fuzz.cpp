// DecryptManifest on hostile input. The first byte picks the road: even,
// the rest is taken as a sealed manifest as it came from the server (length
// and format checks, authentication); odd, the rest is sealed first as the
// manifest's JSON text under a fixed key, so that the JSON reading and the
// rules are reached. Whatever opens must seal and open again to the same
// manifest.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/kavelocrypto.h"
#include "crypto/manifest_detail.h"

namespace {

namespace kc = kavelocrypto;
constexpr std::string_view kBoxID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

const kavelo::Bytes& BoxKey() {
  static const kavelo::Bytes key(32, 0x42);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kavelo::ByteView rest(data + 1, size - 1);
  kavelo::Result<kc::Manifest> opened = kc::ErrDecrypt;
  if (data[0] % 2 == 0) {
    opened = kc::DecryptManifest(BoxKey(), kBoxID, rest);
  } else {
    auto sealed = kc::detail::SealManifestText(BoxKey(), kBoxID, kavelo::AsText(rest), {1, 2, 3});
    if (!sealed) return 0;
    opened = kc::DecryptManifest(BoxKey(), kBoxID, *sealed);
  }
  if (!opened) return 0;
  auto again = kc::EncryptManifest(BoxKey(), kBoxID, *opened);
  if (!again) {
    // Writing back fills in absent members, so a text near the size limit may not fit again.
    if (kavelo::errors::Is(again.error(), kc::ErrManifestTooLarge)) return 0;
    std::abort();
  }
  auto reopened = kc::DecryptManifest(BoxKey(), kBoxID, *again);
  if (!reopened || !(*reopened == *opened)) std::abort();
  return 0;
}
