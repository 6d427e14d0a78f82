/*
 * Checks that a page is let through only when complete, whether it comes from a hand-made tree,
 * the embedded files or a folder on disk. The refusals are compared as whole texts, so a change to
 * a message or hint in the code has to be made here as well. The embedded case needs a build that
 * already holds the page.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dist/dist.h"
#include "platform/fs.h"

namespace kavelo::frontend {
namespace {

TEST(CheckDist, NamesTheFirstMissingFile) {
  // The third row lacks style.css too, yet only index.html is named, as the check stops at the
  // first gap. In the last row js/main.js lies beside dist, not below it, so it does not count.
  struct Case {
    FileTree::Files files;
    std::string want;  // empty: accepted
  } cases[] = {
      {{{"dist/index.html", "a"}, {"dist/style.css", "b"}, {"dist/js/main.js", "c"}}, ""},
      {{}, "frontend: niet gebouwd (index.html ontbreekt; bouw het programma met ./dev build)"},
      {{{"dist/js/main.js", "c"}}, "frontend: niet gebouwd (index.html ontbreekt; bouw het programma met ./dev build)"},
      {{{"dist/index.html", "a"}, {"dist/js/main.js", "c"}},
       "frontend: niet gebouwd (style.css ontbreekt; bouw het programma met ./dev build)"},
      {{{"dist/index.html", "a"}, {"dist/style.css", "b"}, {"js/main.js", "c"}},
       "frontend: niet gebouwd (js/main.js ontbreekt; bouw het programma met ./dev build)"},
  };
  for (const auto& c : cases) {
    auto got = CheckDist(FileTree(c.files));
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value());
      // Found without the dist/ prefix, since the result is the tree below that folder.
      EXPECT_EQ(got->Open("index.html").value_or(""), "a");
      EXPECT_EQ(got->FileCount(), 3u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(Dist, HoldsThePageWithoutItsTestsAndTools) {
  auto dist = Dist();
  ASSERT_TRUE(dist.has_value()) << dist.error().Text();
  for (const auto& [path, content] : dist->files()) {
    EXPECT_FALSE(path.starts_with("test/")) << path;
    EXPECT_FALSE(path.starts_with("node_modules/")) << path;
    EXPECT_FALSE(path.starts_with("tools/")) << path;
    // The prefix covers package.json and package-lock.json alike.
    EXPECT_FALSE(path.starts_with("package")) << path;
  }
  auto index = dist->Open("index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<"), std::string_view::npos);
}

// An installed page is read from its folder, sub-folders included; a folder
// without the page names the first missing file and the installing step.
TEST(DistFromDir, ReadsTheInstalledPage) {
  auto dir = platform::MakeTempDir("kavelo-page-");
  ASSERT_TRUE(dir);
  EXPECT_EQ(DistFromDir(*dir + "/missing").error().Text(),
            "frontend: niet gebouwd (index.html ontbreekt; installeer het pakket kavelo-desktop opnieuw)");
  ASSERT_FALSE(platform::MakeDirs(*dir + "/js"));
  for (auto [name, text] : {std::pair{"index.html", "<p>"}, {"style.css", "p{}"}, {"js/main.js", "x"}})
    ASSERT_FALSE(platform::WriteFileAtomic(*dir + "/" + name, AsBytes(std::string(text))));
  auto page = DistFromDir(*dir);
  ASSERT_TRUE(page) << page.error().Text();
  // The js folder itself is not counted, only the file in it.
  EXPECT_EQ(page->FileCount(), 3u);
  EXPECT_EQ(page->Open("js/main.js").value_or(""), "x");
  EXPECT_FALSE(platform::RemoveAll(*dir));
}

}  // namespace
}  // namespace kavelo::frontend
