/*
 * Makes relative arguments absolute, then decides whether the list goes on whole or is cut.
 * LaunchesFor fills two lists in one pass: one with every argument, one without the options. The
 * first is returned when there is a link or the paths fit; otherwise the second is cut up.
 */
#include "host/launch_args.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kavelo::host {

namespace {

bool isOption(const std::string& a) { return !a.empty() && a[0] == '-'; }

bool isLink(const std::string& a) {
  static constexpr std::string_view kScheme = "vidiror:";
  // Shorter arguments are turned away first, as std::equal reads as many characters as the scheme
  // has.
  return a.size() > kScheme.size() - 1 &&
         std::equal(kScheme.begin(), kScheme.end(), a.begin(),
                    [](char s, char c) { return s == std::tolower(static_cast<unsigned char>(c)); });
}

std::string resolved(const std::string& a, const std::string& cwd) {
  // Empty arguments and those with a NUL stay as they are, for the launch
  // handling to refuse.
  if (a.empty() || a[0] == '/' || isOption(a) || isLink(a) || a.find('\0') != std::string::npos) return a;
  if (cwd.empty() || cwd[0] != '/') return a;
  return (std::filesystem::path(cwd) / a).lexically_normal().string();
}

}  // namespace

std::vector<std::vector<std::string>> LaunchesFor(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> all;
  std::vector<std::string> paths;
  bool link = false;
  for (const std::string& a : args) {
    all.push_back(resolved(a, cwd));
    if (isOption(a)) continue;
    link = link || isLink(a);
    paths.push_back(all.back());
  }
  if (link || paths.size() <= kMaxLaunchPaths) return {all};
  std::vector<std::vector<std::string>> launches;
  // 2500 paths give 1000, 1000 and 500; min keeps the last end inside the list.
  for (size_t i = 0; i < paths.size(); i += kMaxLaunchPaths)
    launches.emplace_back(paths.begin() + i, paths.begin() + std::min(paths.size(), i + kMaxLaunchPaths));
  return launches;
}

}  // namespace kavelo::host
