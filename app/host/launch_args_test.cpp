/*
 * Pins down which arguments are rewritten and when a list is cut, comparing whole launches for
 * small inputs and sizes and end points for large ones.
 */
#include "host/launch_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavelo::host {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchesFor, ResolvesRelativePathsAgainstTheStartsDirectory) {
  // The path ../c also shows that the result is normalised, to /home/c.
  struct Case {
    const char* name;
    Args args;
    std::string cwd;
    Args want;
  } cases[] = {
      {"nothing", {}, "/home/an", {}},
      {"relative", {"./brief.pdf", "map/b.txt", "../c"}, "/home/an", {"/home/an/brief.pdf", "/home/an/map/b.txt", "/home/c"}},
      {"absolute stays", {"/tmp/a"}, "/home/an", {"/tmp/a"}},
      {"options and links stay", {"--x", "VIDIROR:abc"}, "/home/an", {"--x", "VIDIROR:abc"}},
      {"empty stays, to be refused", {""}, "/home/an", {""}},
      {"unknown directory: stays relative, to be refused", {"a"}, "", {"a"}},
  };
  for (const Case& c : cases) {
    auto got = LaunchesFor(c.args, c.cwd);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], c.want) << c.name;
  }
}

TEST(LaunchesFor, CutsLargeSelectionsIntoLaunchesWithinTheLimit) {
  auto paths = [](size_t n) {
    Args a;
    for (size_t i = 0; i < n; i++) a.push_back("/f/" + std::to_string(i));
    return a;
  };
  // Exactly at the limit, so nothing is cut.
  EXPECT_EQ(LaunchesFor(paths(1000), "/").size(), 1u);
  Args many = paths(2500);
  // The option is in no launch afterwards: the first one begins with /f/0 and holds its full 1000
  // paths.
  many.insert(many.begin(), "--option");
  auto got = LaunchesFor(many, "/");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 1000u);
  EXPECT_EQ(got[0][0], "/f/0");
  EXPECT_EQ(got[2].size(), 500u);
  EXPECT_EQ(got[2].back(), "/f/2499");
  // A link among many paths is the one launch the handling refuses.
  Args with_link = paths(1001);
  // 1002 entries are over the limit, but the link keeps them together in one launch.
  with_link.push_back("vidiror:x");
  EXPECT_EQ(LaunchesFor(with_link, "/").size(), 1u);
}

}  // namespace
}  // namespace kavelo::host
