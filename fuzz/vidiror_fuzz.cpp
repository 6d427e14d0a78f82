// Parse on hostile links. A link that parses must be the one canonical link
// of its handoff.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vidiror/encode.h"
#include "vidiror/handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view link(reinterpret_cast<const char*>(data), size);
  auto h = kavelo::vidiror::Parse(link);
  if (!h) return 0;
  auto again = kavelo::vidiror::encodeLink(*h);
  if (!again || *again != link) std::abort();
  return 0;
}
