// kavelo-devserver on Windows: the same flags and output as main.cpp; it
// stops on Ctrl+C (the C runtime turns the console's Ctrl+C and Ctrl+Break
// into SIGINT and SIGBREAK) or when its console closes.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/log.h"
#include "devserver/flags.h"
#include "devserver/server.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  using namespace kavelo;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto flags = devserver::ParseFlags(args, [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  });
  if (!flags) {
    std::fprintf(stderr, "kavelo-devserver: %s\n", flags.error().Text().c_str());
    return 2;
  }
  if (flags->help) {
    std::fputs(devserver::Usage().c_str(), stdout);
    return 0;
  }

  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
#ifdef SIGBREAK
  std::signal(SIGBREAK, RequestStop);
#endif

  devserver::Options o = std::move(flags->options);
  o.logger = Logger::Default();
  auto srv = devserver::Server::Start(std::move(o));
  if (!srv) {
    std::fprintf(stderr, "kavelo-devserver: %s\n", srv.error().Text().c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*srv)->Origin().c_str());
  std::fflush(stdout);

  // A handler may only set the flag; the stop itself happens here.
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*srv)->Stop();
  return 0;
}
