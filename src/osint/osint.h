// Registration of the program with the desktop for the current user: the
// vidiror: link scheme, always, and the file-manager entry "Veilig delen met
// Kavelo" when the user wants it. Both start the program with the link or
// the chosen files as arguments.
//
// Windows keeps this in the current user's registry hive (BuildPlan); the
// freedesktop.org desktops keep it in desktop entries below the user's data
// directory and the default handler in mimeapps.list (BuildXdgPlan). The
// plans are pure; Register applies the one of this platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace kavelo::osint {

// "osint: ongeldig pad van het programma": the executable path is empty, not
// absolute, or holds a character that would break the command line.
extern const Err ErrBadExe;

// The entry's label in the file manager.
inline constexpr std::string_view kShareLabel = "Veilig delen met Kavelo";

// ---- Windows registry (below HKEY_CURRENT_USER) ----

struct RegValue {
  std::string key;   // registry path below HKEY_CURRENT_USER
  std::string name;  // value name; empty for the key's default value
  std::string value;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

struct RegPlan {
  std::vector<RegValue> values;      // written in order
  std::vector<std::string> deletes;  // keys deleted with everything below them
};

// The registry plan for the executable exe (a Windows path). ErrBadExe
// before anything else.
Result<RegPlan> BuildPlan(const std::string& exe, bool explorer_entry);

// ---- freedesktop.org (XDG) ----

// The desktop entry of the program itself, named as the installed package
// names it; desktops match it to the window by its StartupWMClass, the
// window's class and application identifier.
inline constexpr std::string_view kAppEntry = "cloud.morvani.kavelo.desktop";
inline constexpr std::string_view kWindowClass = "cloud.morvani.kavelo.desktop";
// The icon's name in the icon theme (the package installs it in hicolor).
inline constexpr std::string_view kIconName = "cloud.morvani.kavelo";
// The file-manager entry: a hidden desktop entry that the GNOME Files
// extension starts, Dolphin's service menu and Caja's action under the same
// name, Nemo's action, and an action in Thunar's custom actions.
inline constexpr std::string_view kShareEntry = "cloud.morvani.kavelo.share.desktop";
inline constexpr std::string_view kNemoAction = "cloud.morvani.kavelo.share.nemo_action";
inline constexpr std::string_view kThunarActionId = "cloud.morvani.kavelo.share";
inline constexpr std::string_view kSchemeType = "x-scheme-handler/vidiror";

struct XdgDirs {
  std::string data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::string config_home;  // $XDG_CONFIG_HOME or ~/.config
};

struct XdgFile {
  std::string path;
  std::string content;
  uint32_t mode = 0644;
  friend bool operator==(const XdgFile&, const XdgFile&) = default;
};

struct XdgPlan {
  std::vector<XdgFile> writes;       // written in order, each atomically
  std::vector<std::string> removes;  // files removed; a missing one is fine
  // mimeapps.list in which the program becomes the default handler of the
  // link scheme (the rest of that file is kept as it is).
  std::string mimeapps_path;
  // Thunar's custom actions, in which our action is put (thunar_action) or
  // taken out (empty); the user's own actions stay as they are.
  std::string thunar_path;
  std::string thunar_action;
};

// Thunar's custom action (an <action> element) that runs exe with the
// selected files.
std::string ThunarAction(const std::string& exe);

// The text of a uca.xml with our action (found by its unique-id) replaced by
// action, or taken out when action is empty; every other action stays.
// Fails on a file that holds no <actions> element (it is not ours to repair).
Result<std::string> SetThunarAction(std::string_view uca_xml, std::string_view action);

// The plan for the executable exe (an absolute POSIX path). ErrBadExe before
// anything else; the directories must be absolute.
Result<XdgPlan> BuildXdgPlan(const std::string& exe, bool share_entry, const XdgDirs& dirs);

// The text of a mimeapps.list with desktop_id as the default application of
// mime in its [Default Applications] group; every other line stays.
std::string SetDefaultApp(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id);

// The user's directories from the environment; an error when neither the
// XDG variable nor HOME gives an absolute path.
Result<XdgDirs> UserDirs();

// Writes a plan: the removals, then the files, then the default handler,
// then Thunar's action.
// Stops at the first failure ("osint: bestand verwijderen: %w",
// "osint: bestand schrijven: %w"); what was written before stays.
Err Apply(const XdgPlan& plan);

#ifdef _WIN32
// Writes a registry plan below HKEY_CURRENT_USER: the deletions (each key
// with everything below it), then the values as plain strings, in order.
// Stops at the first failure ("osint: sleutel verwijderen: %w", "osint:
// sleutel maken: %w", "osint: waarde schrijven: %w"); what was written
// before stays.
Err Apply(const RegPlan& plan);
#endif

// Builds the plan of this platform for exe and applies it.
Err Register(const std::string& exe, bool share_entry);

}  // namespace kavelo::osint
