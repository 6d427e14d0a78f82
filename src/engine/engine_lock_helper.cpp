// Starts an engine on the data directory given as the only argument and
// closes it again. Exit code 0 when it started, 3 when the directory was
// held by another engine (already_running), 4 on any other failure.
#include <cstdio>
#include <memory>

#include "base/http.h"
#include "core/error.h"
#include "engine/engine.h"
#include "secret/secret.h"

namespace {

// The helper is about the lock alone: its engine's connection attempt fails
// at once, as without a network, instead of reaching for a real server.
class Offline final : public kavelo::http::Client {
 public:
  kavelo::Result<kavelo::http::Response> Do(const kavelo::Context&, const kavelo::http::Request&) override {
    return kavelo::http::NewNetworkError("geen netwerk in deze test");
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace kavelo;
  if (argc != 2) return 4;
  engine::Options opts;
  opts.version = "test";
  opts.data_dir = argv[1];
  opts.secrets = kavelo::secret::NewMemory();
  opts.http = std::make_shared<Offline>();
  auto e = engine::New(opts);
  if (!e) return 4;
  Err err = (*e)->Start(Context::Background());
  (*e)->Close(Context::Background()).Ignore();  // always succeeds
  if (!err) return 0;
  auto* ce = core::AsError(err);
  if (ce != nullptr && ce->code() == core::Code::kAlreadyRunning) return 3;
  std::fprintf(stderr, "%s\n", err.Text().c_str());
  return 4;
}
