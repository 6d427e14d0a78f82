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
    ASSERT_TRUE(d) << c.input.size();
    EXPECT_EQ(kavelo::Hex(*d), c.hex) << c.input.size();
  }
}

TEST(ConstantTimeEqual, ComparesWholeContent) {
  using kavelo::AsBytes;
  EXPECT_TRUE(ConstantTimeEqual(AsBytes(""), AsBytes("")));
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("state-1"), AsBytes("state-1")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("state-1"), AsBytes("state-2")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("state"), AsBytes("state-1")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("Xtate-1"), AsBytes("state-1")));
}

}  // namespace
}  // namespace kavelocrypto
