// Parse on damaged job files (a crash mid-write, a disk that lies, a hand
// edit). Whatever it accepts must be usable as it stands: every journalled
// index inside the file's chunk count with a 32-character fingerprint, and
// the valid length a whole number of lines of the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "queue/jobfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  auto p = kavelo::queue::Parse(content);
  if (!p) return 0;
  if (p->valid_length > content.size()) std::abort();
  if (p->valid_length == 0 || content[p->valid_length - 1] != '\n') std::abort();
  const auto& l = p->loaded;
  for (const auto& [index, fp] : l.sent) {
    if (index < 0 || index >= l.header.chunks || fp.size() != 32) std::abort();
  }
  if (!l.state.empty() && l.state != "paused" && l.state != "failed") std::abort();
  return 0;
}
