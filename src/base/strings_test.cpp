/*
 * Holds the text helpers to exact results, including bytes outside ASCII.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

TEST(Strings, TrimAndLower) {
  EXPECT_EQ(TrimSpace(" \t\r\n a b \f\v"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToLower("AbC-Ä"), "abc-Ä");
}

TEST(Strings, PercentEncode) {
  EXPECT_EQ(PercentEncode("a b/c~é"), "a%20b%2Fc~%C3%A9");
  // A literal plus must become "%2B", or it would read back as a space.
  EXPECT_EQ(PercentEncode("a b+c", {}, true), "a+b%2Bc");
  EXPECT_EQ(PercentEncode("x:y@z!", ":@"), "x:y@z%21");
}

}  // namespace
}  // namespace kavelo
