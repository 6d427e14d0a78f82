/*
 * Checks the byte helpers through fixed vectors, round trips and inputs that must be refused. The
 * refusal cases matter most: they pin the rule that a byte string has a single accepted base64url
 * text.
 */
#include "base/bytes.h"

#include <set>

#include <gtest/gtest.h>

namespace kavelo {
namespace {

TEST(Bytes, NewIDIsVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewID();
    ASSERT_TRUE(id);
    EXPECT_TRUE(IsID(*id)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Bytes, IsIDRefuses) {
  // Apart from the empty text, each case breaks one rule: upper case, version digit 1, variant
  // digit c, a missing hyphen with the length kept at 36, and a length of 35.
  for (const char* bad : {"", "F47AC10B-58CC-4372-A567-0E02B2C3D479", "f47ac10b-58cc-1372-a567-0e02b2c3d479",
                          "f47ac10b-58cc-4372-c567-0e02b2c3d479", "f47ac10b58cc-4372-a567-0e02b2c3d4790",
                          "f47ac10b-58cc-4372-a567-0e02b2c3d47"})
    EXPECT_FALSE(IsID(bad)) << bad;
  EXPECT_TRUE(IsID("f47ac10b-58cc-4372-a567-0e02b2c3d479"));
}

TEST(Bytes, Wipe) {
  Bytes b = {1, 2, 3};
  Wipe(b);
  EXPECT_EQ(b, Bytes({0, 0, 0}));
  std::string s = "geheim";
  Wipe(s);
  EXPECT_EQ(s, std::string(6, '\0'));
}

TEST(Bytes, Base64URLRoundTripsEveryLength) {
  Bytes data;
  for (int n = 0; n < 40; ++n) {
    auto text = Base64URL(data);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = Base64URLDecode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, data);
    // Data grows by one byte per round, so lengths 0 to 39 cover each remainder modulo 3. The
    // values wrap in a byte: 250, then 287 becomes 31.
    data.push_back(static_cast<uint8_t>(n * 37 + 250));
  }
  // These bytes hit both characters that differ from standard base64.
  EXPECT_EQ(Base64URL(ToBytes("\xfb\xff")), "-_8");
}

TEST(Bytes, Base64URLIsStrict) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"AA==", "padding"},     {"A", "length 1 mod 4"}, {"AB", "non-zero trailing bits"},
      {"+/8", "std alphabet"}, {"AA A", "space"},       {"AAB", "non-zero trailing bits (2 bytes)"},
  };
  for (auto& c : cases) EXPECT_FALSE(Base64URLDecode(c.text)) << c.why;
  // Counterparts of the refusals: zero trailing bits and empty text are accepted.
  EXPECT_TRUE(Base64URLDecode("AA"));
  EXPECT_TRUE(Base64URLDecode(""));
}

TEST(Bytes, Base64Standard) {
  EXPECT_EQ(Base64(ToBytes("ab")), "YWI=");
  EXPECT_EQ(*Base64Decode("YWI="), ToBytes("ab"));
  // Unlike the url variant, the standard decoder insists on padding.
  EXPECT_FALSE(Base64Decode("YWI"));
  EXPECT_EQ(Hex(ToBytes("\x01\xab")), "01ab");
}

}  // namespace
}  // namespace kavelo
