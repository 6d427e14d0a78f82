/*
 * Tests key generation, the text form, identifiers and derivation. Keys are fixed except in the
 * first test, which draws two from the random source. The tables change one known good value in
 * one way per row where they can, so that a failing row points to the rule that broke.
 */
#include "crypto/keys.h"

#include <gtest/gtest.h>

#include "crypto/errors.h"

namespace kavelocrypto {
namespace {

using kavelo::Bytes;
using kavelo::errors::Is;

constexpr std::string_view kFileID = "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0c";

// Counts up from first: 1 to 32 by default, 2 to 33 for TestKey(2). Neither is all zero, so both
// are usable as box keys.
Bytes TestKey(uint8_t first = 1) {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

TEST(Keys, GeneratedKeysAreFreshAndRoundTripThroughText) {
  auto a = GenerateBoxKey();
  auto b = GenerateBoxKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  std::string text = EncodeKey(*a);
  // 32 bytes are 256 bits. 42 characters carry 252 of them and the 43rd the last 4, which leaves 2
  // spare bits that must be zero.
  EXPECT_EQ(text.size(), kKeyTextSize);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  auto back = DecodeKey(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *a);
}

TEST(Keys, DecodeKeyIsStrict) {
  const std::string good = EncodeKey(TestKey());  // "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA"
  // Pins the exact text, because the rows below edit it by position and rely on its last character
  // being "A".
  ASSERT_EQ(good, "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA");
  // Line breaks that a mail client adds are skipped.
  auto wrapped = DecodeKey(good.substr(0, 20) + "\r\n" + good.substr(20) + "\n");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(*wrapped, TestKey());

  // "B" in place of the final "A" sets only a spare bit, so a lenient decoder would return the
  // same key for two texts. The 24-byte row is well-formed base64url and fails on its decoded
  // length alone.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"all zero", std::string(43, 'A')},
      {"padded", good + "="},
      {"44 characters", good + "A"},
      {"42 characters (31 bytes)", good.substr(0, 42)},
      {"trailing bits set", good.substr(0, 42) + "B"},
      {"standard alphabet", good.substr(0, 42) + "+"},
      {"slash", "/" + good.substr(1)},
      {"space", " " + good.substr(1)},
      {"empty", ""},
      {"24 bytes", EncodeKey(Bytes(24, 7))},
  };
  for (const auto& c : cases) {
    auto r = DecodeKey(c.text);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(Is(r.error(), ErrInvalidKey)) << c.what;
  }
}

TEST(Keys, ValidID) {
  EXPECT_TRUE(ValidID(kFileID));
  EXPECT_TRUE(ValidID("00000000-0000-0000-0000-000000000000"));  // version and variant are not checked
  // The braced text is 36 characters long as well, so its first character rules it out and not its
  // length.
  for (std::string_view bad : {
           "3F2A9C1E-7B4D-4E8A-9C2B-5D6E7F8A9B0C",   // upper case
           "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0C",   // one upper-case digit
           "3f2a9c1e7-b4d-4e8a-9c2b-5d6e7f8a9b0c",   // "-" moved
           "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b-c",   // "-" in a digit's place
           "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0",    // 35
           "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0c0",  // 37
           "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0g",   // not hexadecimal
           "{3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b}",
           "",
       }) {
    EXPECT_FALSE(ValidID(bad)) << bad;
  }
}

TEST(Keys, DerivationChecksIdentifierThenKey) {
  struct Case {
    const char* what;
    Bytes key;
    std::string id;
    const kavelo::Err* want;
  } cases[] = {
      {"bad id before bad key", Bytes(5), "nope", &ErrInvalidID},
      {"upper-case id", TestKey(), "3F2A9C1E-7B4D-4E8A-9C2B-5D6E7F8A9B0C", &ErrInvalidID},
      {"all-zero key", Bytes(32), std::string(kFileID), &ErrInvalidKey},
      {"31-byte key", Bytes(31, 1), std::string(kFileID), &ErrInvalidKey},
      {"33-byte key", Bytes(33, 1), std::string(kFileID), &ErrInvalidKey},
  };
  for (const auto& c : cases) {
    auto r = DeriveFileKey(c.key, c.id);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.what << ": " << r.error().Text();
  }
  // No identifier is involved here, so the box key is the only thing to refuse.
  auto m = DeriveManifestKey(Bytes(32));
  ASSERT_FALSE(m);
  EXPECT_TRUE(Is(m.error(), ErrInvalidKey));
}

TEST(Keys, DerivedKeysAreSeparatedByPurpose) {
  auto f1 = DeriveFileKey(TestKey(), kFileID);
  auto f1again = DeriveFileKey(TestKey(), kFileID);
  // Each derivation from here on differs from f1 in one respect: this one in the identifier's last
  // digit, other_box in the box key, and m in the info text.
  auto f2 = DeriveFileKey(TestKey(), "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0d");
  auto other_box = DeriveFileKey(TestKey(2), kFileID);
  auto m = DeriveManifestKey(TestKey());
  ASSERT_TRUE(f1 && f1again && f2 && other_box && m);
  EXPECT_EQ(f1->size(), 32u);
  EXPECT_EQ(*f1, *f1again);
  EXPECT_NE(*f1, *f2);
  EXPECT_NE(*f1, *other_box);
  EXPECT_NE(*f1, *m);
  EXPECT_NE(*m, TestKey());
}

}  // namespace
}  // namespace kavelocrypto
