// Launch arguments as a file manager, a browser or a second start hands
// them over: each line of the input is one argument.
//
// What must hold when Parse accepts: a link alone or paths alone, the link
// one of the arguments and a handoff link, every path an absolute argument
// without NUL, each once and in the order given, at most kMaxPaths; and
// what was accepted reads back the same when launched again. When it
// refuses, there was something besides options to refuse.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launch/parse.h"

namespace {

bool Absolute(std::string_view p) { return !p.empty() && p[0] == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavelo::launch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) {
    size_t from = 0;
    while (true) {
      size_t nl = input.find('\n', from);
      args.emplace_back(input.substr(from, nl == std::string_view::npos ? nl : nl - from));
      if (nl == std::string_view::npos) break;
      from = nl + 1;
    }
  }

  size_t options = 0;
  for (const auto& a : args) options += (!a.empty() && a[0] == '-') ? 1 : 0;

  auto p = Parse(args, Absolute);
  if (!p) {
    if (options == args.size()) std::abort();  // options alone ask for nothing and fail nothing
    return 0;
  }
  if (!p->link.empty() && !p->paths.empty()) std::abort();
  if (p->link.empty() && p->paths.empty() && options != args.size()) std::abort();
  if (!p->link.empty()) {
    if (!IsHandoffLink(p->link)) std::abort();
    if (args.size() - options != 1) std::abort();
  }
  if (p->paths.size() > kMaxPaths) std::abort();
  std::set<std::string> seen;
  size_t at = 0;  // paths come in the order of the arguments
  for (const auto& path : p->paths) {
    if (!Absolute(path) || path.find('\0') != std::string::npos || IsHandoffLink(path)) std::abort();
    if (!seen.insert(path).second) std::abort();
    while (at < args.size() && args[at] != path) ++at;
    if (at == args.size()) std::abort();
  }

  std::vector<std::string> again = p->paths;
  if (!p->link.empty()) again = {p->link};
  auto q = Parse(again, Absolute);
  if (!q || q->link != p->link || q->paths != p->paths) std::abort();
  return 0;
}
