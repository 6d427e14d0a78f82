// The shell's own settings, kept in shell.json in the data directory as one
// line of compact JSON: {"v":1,"explorerMenu":..,"closeToTray":..,"trayHintShown":..}.
#pragma once

#include <string>

#include "base/error.h"

namespace kavelo::shell {

struct Settings {
  bool explorer_menu = true;     // the file-manager entry is wanted
  bool close_to_tray = true;     // closing the window while uploads run keeps the program in the tray
  bool tray_hint_shown = false;  // the one-time hint about the tray has been shown
  bool operator==(const Settings&) const = default;
};

// SaveSettings without a data directory.
extern const Err ErrNoDataDir;  // "shell: geen gegevensmap"

// The settings in dir's shell.json; the defaults when the file is missing,
// unreadable, damaged or of another version. A missing key keeps its default.
Settings LoadSettings(const std::string& dir);

// Writes shell.json in dir (created owner-only when missing), replacing the
// old file only once the new one is complete, so a crash mid-write leaves the
// old settings.
Err SaveSettings(const std::string& dir, const Settings& settings);

}  // namespace kavelo::shell
