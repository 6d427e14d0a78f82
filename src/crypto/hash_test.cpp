/*
 * Checks the hash functions against published vectors and the comparison on short texts. Digests
 * are turned into lower-case hexadecimal first, so that a mismatch prints in the form the tables
 * use.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kavelocrypto {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 1 MiB of 'a': more than one block and more than one internal buffer.
      {std::string(1 << 20, 'a'), "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
  };
  for (const auto& c : cases) {
    auto d = Sha256(kavelo::AsBytes(c.input));
    // The message gives the length rather than the input, which may be 1 MiB long.
    ASSERT_TRUE(d) << c.input.size();
    EXPECT_EQ(kavelo::Hex(*d), c.hex) << c.input.size();
  }
}

// The RFC's test case 5, which truncates the output, is not in the table. The printed index counts
// from 0, so index 0 is the RFC's case 1, but index 4 is its case 6.
TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::string key, data;
    const char* hex;
  };
  std::string counting;  // 0x01 to 0x19
  for (char c = 1; c <= 25; ++c) counting.push_back(c);
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Keys longer than SHA-256's block are hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto mac = HmacSha256(kavelo::AsBytes(cases[i].key), kavelo::AsBytes(cases[i].data));
    ASSERT_TRUE(mac) << i;
    EXPECT_EQ(kavelo::Hex(*mac), cases[i].hex) << "case " << i;
  }
}

TEST(ConstantTimeEqual, ComparesWholeContent) {
  using kavelo::AsBytes;
  // With no bytes to compare the loop does not run, the difference stays 0 and the inputs count as
  // equal.
  EXPECT_TRUE(ConstantTimeEqual(AsBytes(""), AsBytes("")));
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("state-1"), AsBytes("state-1")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("state-1"), AsBytes("state-2")));
  // Different lengths are refused before a byte is compared, even though one text begins with the
  // other.
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("state"), AsBytes("state-1")));
  // A difference in the first byte must survive the rest of the loop: 'X' xor 's' is 0x2b, and
  // or-ing in the zeros of the equal bytes after it keeps it.
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("Xtate-1"), AsBytes("state-1")));
}

}  // namespace
}  // namespace kavelocrypto
