// The box server's answers as the client reads them: any body that parses
// as JSON goes through every record decoder. Nothing a server sends may
// crash the program or misbehave under the sanitizers; a decoder either
// gives a record or an error.
#include <cstdint>
#include <string_view>

#include "api/decode.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavelo;
  auto v = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  (void)api::DecodeConfig(*v);
  (void)api::DecodeMe(*v);
  (void)api::DecodeBox(*v);
  (void)api::DecodeBoxList(*v);
  (void)api::DecodeTicket(*v);
  (void)api::DecodePartURLs(*v);
  (void)api::DecodeVersion(*v);
  return 0;
}
