/*
 * Checks how errors wrap, join and are searched, and how TRY passes a failure up through functions
 * returning Result or Err. The error tests build small chains around fixed errors, where Is has to
 * find the node and not its text. The Result test runs on small helpers in which an odd number is
 * the only source of failure.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace kavelo {
namespace {

const Err kNotFound = errors::New("secret: niet gevonden");

class CodeError : public ErrorNode {
 public:
  CodeError(std::string code, Err cause) : code(std::move(code)), cause(std::move(cause)) {}
  // Leaves the cause out of the text, so a test can tell finding a cause from printing it.
  std::string Text() const override { return code; }
  std::vector<Err> Causes() const override { return {cause}; }
  std::string code;
  Err cause;
};

TEST(Errors, WrapPutsCauseTextInPlaceAndKeepsIdentity) {
  Err e = errors::Wrap("lezen: %w", kNotFound);
  EXPECT_EQ(e.Text(), "lezen: secret: niet gevonden");
  EXPECT_TRUE(errors::Is(e, kNotFound));
  Err twice = errors::Wrap("kern: %w (2)", e);
  EXPECT_EQ(twice.Text(), "kern: lezen: secret: niet gevonden (2)");
  EXPECT_TRUE(errors::Is(twice, kNotFound));
  // Unwrap takes off one layer only: the result is e itself, not kNotFound.
  EXPECT_EQ(errors::Unwrap(twice), e);
  // Same text, other identity.
  EXPECT_FALSE(errors::Is(errors::New("secret: niet gevonden"), kNotFound));
}

TEST(Errors, WrapWithoutPlaceholderOrCause) {
  Err e = errors::Wrap("vast", kNotFound);
  EXPECT_EQ(e.Text(), "vast");
  EXPECT_TRUE(errors::Is(e, kNotFound));
  Err plain = errors::Wrap("geen oorzaak: %w", Err());
  EXPECT_TRUE(plain);
  EXPECT_FALSE(errors::Is(plain, kNotFound));
}

TEST(Errors, AsFindsTypedErrorThroughWrapsAndJoins) {
  Err typed(std::make_shared<CodeError>("offline", errors::Canceled));
  // The typed error sits in the second branch, below a wrap, with Canceled one level deeper, so
  // the searches must get past the leaf "a" first.
  Err chain = errors::Join(errors::New("a"), errors::Wrap("b: %w", typed));
  auto* ce = errors::As<CodeError>(chain);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->code, "offline");
  EXPECT_TRUE(errors::IsCancellation(chain));
  EXPECT_EQ(errors::As<CodeError>(errors::New("x")), nullptr);
  EXPECT_EQ(chain.Text(), "a\nb: offline");
}

TEST(Errors, JoinOfEmptySides) {
  EXPECT_FALSE(errors::Join(Err(), Err()));
  EXPECT_EQ(errors::Join(Err(), kNotFound), kNotFound);
  EXPECT_EQ(errors::Join(kNotFound, Err()), kNotFound);
}

Result<int> Half(int v) {
  if (v % 2) return errors::New("oneven");
  return v / 2;
}

Result<int> Quarter(int v) {
  int h = TRY(Half(v));
  return TRY(Half(h));
}

Err Check(int v) {
  // The value is dropped; only the early return on an odd v matters here.
  TRY(Half(v));
  return {};
}

Result<void> CheckVoid(int v) {
  TRY(Check(v));
  return {};
}

TEST(Result, TryPropagatesAndYieldsValues) {
  EXPECT_EQ(*Quarter(8), 2);
  // Half(6) gives 3 and Half(3) fails, so this error comes from the second TRY.
  auto r = Quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "oneven");
  EXPECT_FALSE(Check(4));
  EXPECT_TRUE(Check(3));
  EXPECT_TRUE(CheckVoid(4).has_value());
  EXPECT_EQ(CheckVoid(5).err().Text(), "oneven");
}

}  // namespace
}  // namespace kavelo
