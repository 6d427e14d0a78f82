// The application host: the window with the page, the tray, the dialogs and
// single-instance handling. Run builds the engine through the function the
// program entry gives it, drives it through the shell controller, and
// returns when the program quits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/filetree.h"
#include "base/log.h"
#include "base/result.h"

namespace kavelo::core {
class Core;
}

namespace kavelo::host {

// What the engine gets from the host. Both may be called from any thread.
struct Deps {
  // Opens the address in the user's default browser.
  std::function<Err(const std::string& url)> open_browser;
  // Puts the text on the clipboard; on failure the Error internal "De link
  // kon niet naar het klembord.".
  std::function<Err(const std::string& text)> clipboard;
};

struct AppConfig {
  std::string version;
  bool dev = false;
  FileTree assets;        // the page, served at its root
  std::string icon;       // application and window icon (an image file's bytes)
  std::string tray_icon;  // tray icon; empty: the application icon
  std::string tray_template;  // monochrome tray icon; not used here
  std::vector<std::string> args;  // the command line without the program path
  std::string data_dir;
  std::string exe_path;     // empty: the file-manager entry is not offered
  std::string instance_id;  // empty: "cloud.morvani.kavelo.desktop"
  Logger logger;
  std::function<Result<std::unique_ptr<core::Core>>(const Deps&)> build;
  // Development builds only: the window is driven by WebKitWebDriver (a web
  // view controlled by automation, no single instance).
  bool automation = false;
};

inline constexpr const char* kDefaultInstanceID = "cloud.morvani.kavelo.desktop";
// The browser name a WebDriver session asks for (capability browserName).
inline constexpr const char* kAutomationBrowserName = "kavelo-desktop";

// Runs the application until it quits; the error with which it ended.
Err Run(AppConfig config);

}  // namespace kavelo::host
