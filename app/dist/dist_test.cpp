#include <gtest/gtest.h>

#include "dist/dist.h"

namespace kavelo::frontend {
namespace {

TEST(CheckDist, NamesTheFirstMissingFile) {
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
    EXPECT_FALSE(path.starts_with("package")) << path;
  }
  auto index = dist->Open("index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<"), std::string_view::npos);
}

}  // namespace
}  // namespace kavelo::frontend
