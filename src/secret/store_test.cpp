// What every store promises its callers, run against the memory store, the
// chunked store over memory items, and the chunked store over the real
// keyring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secret/chunked.h"
#include "secret/secret.h"
#include "secret/test_items.h"
#include "secret/test_keyring.h"

namespace kavelo::secret {
namespace {

// The same test bodies run once per kind, so they check only what the `Store` interface promises,
// whichever backend holds the bytes.
enum class Kind { kMemory, kChunkedMemoryItems, kChunkedKeyring };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kMemory: return "Memory";
    case Kind::kChunkedMemoryItems: return "ChunkedMemoryItems";
    case Kind::kChunkedKeyring: return "ChunkedKeyring";
  }
  return "?";
}

// Fills a value so that misplaced bytes show. i * 7 alone repeats every 256 bytes; i / 251 shifts
// each repeat, so with seed 0 byte 0 is 0 but byte 256 is 1792 + 1, which wraps to 1. Pieces
// joined in the wrong order then compare unequal.
Bytes pattern(size_t size, uint8_t seed = 0) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
  return b;
}

class StoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Kind::kMemory: store_ = NewMemory(); break;
      case Kind::kChunkedMemoryItems: store_ = NewChunked(std::make_shared<MemoryItems>()); break;
      case Kind::kChunkedKeyring:
        KAVELO_REQUIRE_KEYRING();
        store_ = NewChunked(Keyring().items);
        break;
    }
  }
  // Only the keyring outlives a test, as the memory stores go with the fixture. Each test must
  // therefore delete the names it wrote, or this check fails. `store_` is still null when SetUp
  // left before making it, and then there is nothing to look at.
  void TearDown() override {
    if (GetParam() != Kind::kChunkedKeyring || !store_) return;
    auto left = TestCollectionItems();
    ASSERT_TRUE(left.has_value()) << left.error().Text();
    EXPECT_TRUE(left->empty()) << left->size() << " items left in the keyring";
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, RoundTripsValuesOfEverySize) {
  std::string name = TestName("sizes");
  for (size_t size : {0, 1, 1999, 2000, 2001, 4001, 16384}) {
    SCOPED_TRACE(size);
    // The seed changes with the size (1999 gives 207, 2000 gives 208, 2001 gives 209). Every round
    // overwrites the same name, so bytes left from the round before cannot pass for the new value.
    Bytes value = pattern(size, static_cast<uint8_t>(size));
    ASSERT_FALSE(store_->Set(ctx_, name, value));
    Result<Bytes> got = store_->Get(ctx_, name);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, value);
  }
  ASSERT_FALSE(store_->Delete(ctx_, name));
}

TEST_P(StoreTest, KeepsItsOwnCopyOfTheValue) {
  std::string name = TestName("copy");
  Bytes value = ToBytes("refresh-token");
  ASSERT_FALSE(store_->Set(ctx_, name, value));
  // A store that kept a view of the caller's buffer would now return "Xefresh-token".
  value[0] = 'X';
  Result<Bytes> got = store_->Get(ctx_, name);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ToBytes("refresh-token"));
  ASSERT_FALSE(store_->Delete(ctx_, name));
}

TEST_P(StoreTest, MissingAndDeletedNamesAreNotFound) {
  std::string name = TestName("gone");
  EXPECT_EQ(store_->Get(ctx_, name).err(), ErrNotFound);
  EXPECT_FALSE(store_->Delete(ctx_, name)) << "deleting what does not exist succeeds";

  ASSERT_FALSE(store_->Set(ctx_, name, pattern(5000)));
  // "gone" is a prefix of "gone/other", so a delete that matched by prefix would take this
  // neighbour along.
  ASSERT_FALSE(store_->Set(ctx_, TestName("gone/other"), ToBytes("x")));
  ASSERT_FALSE(store_->Delete(ctx_, name));
  EXPECT_EQ(store_->Get(ctx_, name).err(), ErrNotFound);
  EXPECT_FALSE(store_->Delete(ctx_, name));

  Result<Bytes> other = store_->Get(ctx_, TestName("gone/other"));
  ASSERT_TRUE(other.has_value()) << "a neighbour survives";
  EXPECT_EQ(*other, ToBytes("x"));
  ASSERT_FALSE(store_->Delete(ctx_, TestName("gone/other")));
}

TEST_P(StoreTest, RefusesTooLargeValuesAndKeepsTheOldOne) {
  std::string name = TestName("large");
  // One byte more than the largest size that the round-trip test stores. The name is still unused
  // here, so the refusal must also leave nothing behind for Get to find.
  EXPECT_EQ(store_->Set(ctx_, name, pattern(16385)), ErrTooLarge);
  EXPECT_EQ(store_->Get(ctx_, name).err(), ErrNotFound);

  ASSERT_FALSE(store_->Set(ctx_, name, ToBytes("old")));
  EXPECT_EQ(store_->Set(ctx_, name, pattern(100000)), ErrTooLarge);
  Result<Bytes> got = store_->Get(ctx_, name);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ToBytes("old"));
  ASSERT_FALSE(store_->Delete(ctx_, name));
}

TEST_P(StoreTest, RefusesInvalidNamesInEveryOperation) {
  // Each entry breaks one rule, such as an empty segment, a whole segment of dots, or 201
  // characters. The last one needs its explicit length: as a plain literal it would end at the
  // null byte and become "a", which is valid.
  const std::vector<std::string> invalid = {
      "",        "Abc",   "a b",   "a//b", "/a",   "a/",     "a/../b", "..",
      ".",       "a/./b", "a#0",   "a\tb", "a\nb", "caf\xc3\xa9", std::string(201, 'a'),
      std::string("a\0b", 3),
  };
  for (const std::string& name : invalid) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store_->Set(ctx_, name, ToBytes("v")), ErrInvalidName);
    EXPECT_EQ(store_->Get(ctx_, name).err(), ErrInvalidName);
    EXPECT_EQ(store_->Delete(ctx_, name), ErrInvalidName);
  }
}

TEST_P(StoreTest, AcceptsNamesAtTheEdgesOfTheRules) {
  std::string longest = TestName("");
  // The prefix from `TestName` has 36 characters, so 164 z's fill it up to exactly 200, the
  // longest name accepted.
  longest.resize(200, 'z');
  const std::vector<std::string> valid = {
      "a",
      TestName("example.com:8443/rt"),
      TestName("selftest/0123456789abcdef"),
      TestName("..a/b../.c/-_:"),
      longest,
  };
  // Dots are fine inside a longer segment such as "..a" or ".c"; only a segment that is just "."
  // or ".." is refused.
  for (const std::string& name : valid) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(store_->Set(ctx_, name, ToBytes("v")));
    Result<Bytes> got = store_->Get(ctx_, name);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, ToBytes("v"));
    ASSERT_FALSE(store_->Delete(ctx_, name));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest,
                         ::testing::Values(Kind::kMemory, Kind::kChunkedMemoryItems, Kind::kChunkedKeyring),
                         kindName);

}  // namespace
}  // namespace kavelo::secret
