#include <cstdlib>
#include <string>

#include "osint/osint.h"
#include "platform/fs.h"
#include "platform/sys_error.h"

namespace kavelo::osint {

namespace {

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// $VAR when it is absolute, else $HOME joined with fallback.
Result<std::string> userDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return std::string(v);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + fallback;
  return errors::New("osint: geen gebruikersmap");
}

constexpr size_t kMaxMimeApps = 1 << 20;

// Our action into Thunar's custom actions, or out of them. A missing file
// needs nothing when the action is not wanted; a file that cannot be read
// or understood is left alone, so the user's own actions are never lost.
Err applyThunar(const XdgPlan& plan) {
  if (plan.thunar_path.empty()) return Err();
  std::string current;
  if (auto text = platform::ReadFile(plan.thunar_path, kMaxMimeApps)) {
    current = std::move(*text);
  } else if (!platform::IsNotExist(text.error())) {
    return errors::Wrap("osint: bestand schrijven: %w", text.error());
  }
  auto next = SetThunarAction(current, plan.thunar_action);
  if (!next) return errors::Wrap("osint: bestand schrijven: %w", next.error());
  if (*next == current) return Err();
  if (Err e = platform::MakeDirs(dirOf(plan.thunar_path), 0700)) return errors::Wrap("osint: bestand schrijven: %w", e);
  if (Err e = platform::WriteFileAtomic(plan.thunar_path, AsBytes(*next), ".kavelo-", 0644))
    return errors::Wrap("osint: bestand schrijven: %w", e);
  return Err();
}

}  // namespace

Result<XdgDirs> UserDirs() {
  XdgDirs dirs;
  dirs.data_home = TRY(userDir("XDG_DATA_HOME", ".local/share"));
  dirs.config_home = TRY(userDir("XDG_CONFIG_HOME", ".config"));
  return dirs;
}

Err Apply(const XdgPlan& plan) {
  for (const std::string& path : plan.removes)
    if (Err e = platform::Remove(path)) return errors::Wrap("osint: bestand verwijderen: %w", e);
  for (const XdgFile& f : plan.writes) {
    // The directories below the user's data directory are ordinary shared
    // ones; only the files are ours.
    if (Err e = platform::MakeDirs(dirOf(f.path), 0755)) return errors::Wrap("osint: bestand schrijven: %w", e);
    if (Err e = platform::WriteFileAtomic(f.path, AsBytes(f.content), ".kavelo-", f.mode))
      return errors::Wrap("osint: bestand schrijven: %w", e);
  }
  if (plan.mimeapps_path.empty()) return Err();
  std::string current;
  if (auto text = platform::ReadFile(plan.mimeapps_path, kMaxMimeApps)) {
    current = std::move(*text);
  } else if (!platform::IsNotExist(text.error())) {
    // An unreadable list is not overwritten: that would lose the user's
    // other choices.
    return errors::Wrap("osint: bestand schrijven: %w", text.error());
  }
  std::string next = SetDefaultApp(current, kSchemeType, kAppEntry);
  if (next != current) {
    if (Err e = platform::MakeDirs(dirOf(plan.mimeapps_path), 0700))
      return errors::Wrap("osint: bestand schrijven: %w", e);
    if (Err e = platform::WriteFileAtomic(plan.mimeapps_path, AsBytes(next), ".kavelo-", 0644))
      return errors::Wrap("osint: bestand schrijven: %w", e);
  }
  return applyThunar(plan);
}

}  // namespace kavelo::osint
