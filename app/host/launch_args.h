// A start's arguments made ready for the controller's launch handling:
// relative paths are made absolute against the working directory of the
// start that gave them (a second start from a terminal has its own), and a
// selection of more files than one launch takes is cut into launches that
// each stay within the limit; the controller's batcher gathers them again.
#pragma once

#include <string>
#include <vector>

namespace kavelo::host {

// The most paths one launch may carry.
inline constexpr size_t kMaxLaunchPaths = 1000;

// The launches for args given in the directory cwd (absolute, or empty when
// unknown: relative paths then stay relative and are refused later).
// Options and a vidiror: link are passed on as they are; with more than
// kMaxLaunchPaths paths and no link, the paths go in launches of at most
// kMaxLaunchPaths each (options, which the launch handling ignores, are
// left out then). No arguments: one empty launch.
std::vector<std::vector<std::string>> LaunchesFor(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kavelo::host
