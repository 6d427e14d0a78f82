// The program entry: print the version, run the self-test, or start the
// desktop application. On Linux this is the window program
// (kavelo-desktop-window), which the launcher (launcher_linux.cpp) starts
// for a window start once it has found the WebKitGTK runtime.
#include <iostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "dist/page.h"
#include "engine/engine.h"
#include "engine/filelog.h"
#include "host/app.h"
#include "host/webview_missing.h"
#include "platform/datadir.h"
#include "platform/process.h"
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
constexpr const char* kDefaultServerURL = "https://kavelo.morvani.cloud";
#ifdef KAVELO_DEV_BUILD
// A development build accepts development servers (the local box server)
// and can be driven by WebDriver.
constexpr bool kDevBuild = true;
#else
constexpr bool kDevBuild = false;
#endif
// The application icon, rendered by the host at the sizes it needs.
constexpr const char* kIconAsset = "brand/kavelo-beeldmerk.svg";
constexpr const char* kTrayIconAsset = "brand/kavelo-app-icon.svg";

// The program that the desktop is to start: this one, or, where a launcher
// starts this program (KAVELO_LAUNCHER, relative to this program's folder),
// the launcher. The link scheme and the file-manager entry must name it, or
// a start from them would skip the launcher's check.
std::string programToRegister() {
#ifdef KAVELO_LAUNCHER
  std::string launcher = platform::BesideExecutable(KAVELO_LAUNCHER);
  return platform::IsExecutable(launcher) ? launcher : std::string();
#else
  return platform::ExecutablePath();
#endif
}

int runSelftest() {
  auto checks = selftest::Run(
      Context::Background(), kVersion, [] { return frontend::ProgramPage(); }, [] { return secret::NewOS(); },
      [] { return platform::CheckWebView(); });
  bool ok = selftest::Report(std::cout, kVersion, checks);
  std::cout.flush();
  return ok ? 0 : 1;
}

Err runDesktop(const std::vector<std::string>& args) {
  if (Err e = platform::CheckWebView()) {
    host::TellWebViewMissing(platform::WebViewMissingMessage());
    return e;
  }
  auto dist = frontend::ProgramPage();
  if (!dist) return dist.error();
  auto data_dir = platform::DataDir(platform::PlatformName());
  if (!data_dir) return errors::Wrap("gegevensmap niet gevonden: %w", data_dir.error());
  std::string exe_path = programToRegister();

  // A log that cannot be opened does not stop the start: records then go
  // to the process's default logger.
  std::optional<Logger> logger;
  std::function<void()> close_log = [] {};
  if (auto fl = engine::NewFileLogger(*data_dir)) {
    logger = fl->logger;
    close_log = fl->close;
  }

  host::AppConfig config;
  config.version = kVersion;
  config.dev = kDevBuild;
  config.assets = *dist;
  if (auto icon = dist->Open(kIconAsset)) config.icon = std::string(*icon);
  // The tile, not the bare parcel: it reads on dark panels too.
  if (auto tile = dist->Open(kTrayIconAsset)) config.tray_icon = std::string(*tile);
  if (config.tray_icon.empty()) config.tray_icon = config.icon;
  config.tray_template = config.icon;
  config.data_dir = *data_dir;
  config.exe_path = exe_path;
  if (logger) config.logger = *logger;
  for (const std::string& a : args) {
    if (kDevBuild && a == "--automation") {
      config.automation = true;
      continue;
    }
    config.args.push_back(a);
  }
  std::string dir = *data_dir;
  config.build = [dir, logger](const host::Deps& deps) -> Result<std::unique_ptr<core::Core>> {
    // Without a Secret Service (or a session bus) the engine is built
    // without a store and refuses to start with its own secret_store error,
    // which the start-failure screen shows; the cause goes to the log.
    auto secrets = secret::NewOS();
    if (!secrets) (logger ? *logger : Logger::Default()).Warn("geen sleutelopslag", {{"err", secrets.error()}});
    engine::Options o;
    o.version = kVersion;
    o.data_dir = dir;
    o.default_server_url = kDefaultServerURL;
    o.policy_server_url = platform::PolicyServerURL();
    if (secrets) o.secrets = std::shared_ptr<secret::Store>(std::move(*secrets));
    o.open_browser = deps.open_browser;
    o.clipboard = deps.clipboard;
    if (logger) o.logger = *logger;
    o.allow_dev = kDevBuild;
    return engine::New(std::move(o));
  };
  Err e = host::Run(std::move(config));
  close_log();
  return e;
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
