// kavelo-devserver: see --help, and server.h for the library underneath.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "devserver/flags.h"
#include "devserver/server.h"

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

  // The signals are taken by sigwait below, on this thread only; every thread
  // started from here on inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  devserver::Options o = std::move(flags->options);
  o.logger = Logger::Default();
  auto srv = devserver::Server::Start(std::move(o));
  if (!srv) {
    std::fprintf(stderr, "kavelo-devserver: %s\n", srv.error().Text().c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*srv)->Origin().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  (*srv)->Stop();
  return 0;
}
