/*
 * Works out paths from the environment and /proc, and reads the policy file. DataDir chooses its
 * rule by the platform argument, not by the build, so this code can also form the Windows path.
 * Env turns an unset variable into the empty string, so unset and empty are handled alike.
 */
#include "platform/datadir.h"

#include <unistd.h>

#include <cstdlib>

#include "base/json.h"
#include "platform/fs.h"

namespace kavelo::platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// "/home/a//" and "x" give "/home/a/x"; a lone "/" is kept and gives "/x".
std::string Join(std::string dir, std::string_view name) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir += "/";
  return dir + std::string(name);
}

}  // namespace

std::string_view PlatformName() { return "linux"; }

Result<std::string> DataDir(std::string_view platform) {
  if (platform == "windows") {
    std::string local = Env("LOCALAPPDATA");
    if (local.empty()) return errors::New("LOCALAPPDATA is niet ingesteld");
    return local + "\\" + std::string(kAppName);
  }
  // A relative $XDG_CONFIG_HOME is invalid and is ignored, as the XDG base
  // directory rules ask.
  std::string config = Env("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return Join(config, kAppName);
  std::string home = Env("HOME");
  if (home.empty()) return errors::New("HOME is niet ingesteld");
  if (home.front() != '/') return errors::New("HOME is geen absoluut pad");
  return Join(Join(home, ".config"), kAppName);
}

std::string PolicyServerURL(const std::string& path) {
  // A policy file is a few bytes; anything large is not one.
  auto text = ReadFile(path, 64 * 1024);
  if (!text) return {};
  auto v = json::Parse(*text);
  if (!v || !v->is_object()) return {};
  auto it = v->find("ServerUrl");
  if (it == v->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink neither ends the text with a NUL nor reports truncation, so a result that fills all
  // 4095 bytes offered may be cut and counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf - 1) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace kavelo::platform
