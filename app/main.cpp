// The program entry: print the version, run the self-test, or start the
// desktop application.
#include <iostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "dist/dist.h"
#include "engine/filelog.h"
#include "platform/datadir.h"
#include "platform/webview.h"
#include "secret/secret.h"
#include "selftest/selftest.h"

#ifndef KAVELO_VERSION
#error "KAVELO_VERSION is set by the build"
#endif

namespace {

using namespace kavelo;

constexpr const char* kVersion = KAVELO_VERSION;
// The service's own box server.
[[maybe_unused]] constexpr const char* kDefaultServerURL = "https://kavelo.morvani.cloud";

int runSelftest() {
  auto checks = selftest::Run(
      Context::Background(), kVersion, [] { return frontend::Dist(); }, [] { return secret::NewOS(); },
      [] { return platform::CheckWebView(); });
  bool ok = selftest::Report(std::cout, kVersion, checks);
  std::cout.flush();
  return ok ? 0 : 1;
}

Err runDesktop(const std::vector<std::string>& args) {
  if (Err e = platform::CheckWebView()) {
    // Without a window of our own the message goes to standard error.
    std::cerr << platform::WebViewMissingMessage() << "\n";
    return e;
  }
  auto dist = frontend::Dist();
  if (!dist) return dist.error();
  auto data_dir = platform::DataDir(platform::PlatformName());
  if (!data_dir) return errors::Wrap("gegevensmap niet gevonden: %w", data_dir.error());
  std::string exe_path = platform::ExecutablePath();

  // A log that cannot be opened does not stop the start: records then go
  // to the process's default logger.
  std::optional<Logger> logger;
  std::function<void()> close_log = [] {};
  if (auto fl = engine::NewFileLogger(*data_dir)) {
    logger = fl->logger;
    close_log = fl->close;
  }

  // The application host takes it from here: the window, the tray and the
  // engine, built with the version, the data directory, kDefaultServerURL,
  // platform::PolicyServerURL(), secret::NewOS(), the host's browser and
  // clipboard functions and the file logger. It is not built yet.
  (void)args;
  (void)exe_path;
  close_log();
  return errors::New("het venster is nog niet gebouwd");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "Kavelo " << kVersion << std::endl;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--selftest") return runSelftest();
  if (Err e = runDesktop(args)) {
    std::cerr << "Kavelo: " << e.Text() << std::endl;
    return 1;
  }
  return 0;
}
