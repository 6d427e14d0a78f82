/*
 * Keeps the shell's settings in one small JSON file. Loading runs a chain of checks and returns
 * the defaults at the first one that fails, without telling the caller why. Saving creates the
 * directory before it writes the file, and reports which of the two steps failed.
 */
#include "shell/settings.h"

#include "base/json.h"
#include "platform/fs.h"

namespace kavelo::shell {

const Err ErrNoDataDir = errors::New("shell: geen gegevensmap");

namespace {

constexpr const char* kFileName = "shell.json";
// A settings file is a few dozen bytes; anything much larger is not ours.
constexpr size_t kMaxFileBytes = 64 * 1024;

std::string PathIn(const std::string& dir) { return dir + "/" + kFileName; }

}  // namespace

Settings LoadSettings(const std::string& dir) {
  const Settings defaults;
  if (dir.empty()) return defaults;
  auto text = platform::ReadFile(PathIn(dir), kMaxFileBytes);
  if (!text) return defaults;
  auto v = json::Parse(*text);
  if (!v || !v->is_object()) return defaults;
  auto ver = v->find("v");
  // The type is tested before the value is read, so "v":"1" gives the defaults instead of reaching
  // get with a string.
  if (ver == v->end() || !ver->is_number_integer() || ver->get<int64_t>() != 1) return defaults;

  Settings s = defaults;
  json::ObjectReader r(*v, "shell.json");
  s.explorer_menu = r.OptBool("explorerMenu", defaults.explorer_menu);
  s.close_to_tray = r.OptBool("closeToTray", defaults.close_to_tray);
  s.tray_hint_shown = r.OptBool("trayHintShown", defaults.tray_hint_shown);
  // Checked after the last key: one value of the wrong type discards the good ones read before it.
  if (!r.ok()) return defaults;
  return s;
}

Err SaveSettings(const std::string& dir, const Settings& settings) {
  if (dir.empty()) return ErrNoDataDir;
  if (Err e = platform::MakeDirs(dir, 0700)) return errors::Wrap("shell: gegevensmap: %w", e);
  json::Value v = json::Value::object();
  v["v"] = 1;
  v["explorerMenu"] = settings.explorer_menu;
  v["closeToTray"] = settings.close_to_tray;
  v["trayHintShown"] = settings.tray_hint_shown;
  std::string text = json::Write(v) + "\n";
  if (Err e = platform::WriteFileAtomic(PathIn(dir), AsBytes(text), "shell.json.")) {
    return errors::Wrap("shell: instellingen bewaren: %w", e);
  }
  return {};
}

}  // namespace kavelo::shell
