// The chunked store's layout and its reading of damaged item sets, over
// memory items and over the real keyring; its handling of backend failures
// over memory items with injected faults.
#include "secret/chunked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crypto/hash.h"
#include "secret/test_items.h"
#include "secret/test_keyring.h"

namespace kavelo::secret {
namespace {

std::string sha256(ByteView v) { return Hex(kavelocrypto::Sha256(v).value()); }

Bytes filled(size_t size, uint8_t byte) { return Bytes(size, byte); }

// The names a complete secret occupies, header first and then the chunks in rising order; tests
// compare this with PresentItems, so the order matters.
std::vector<std::string> itemNames(const std::string& name, size_t chunks) {
  std::vector<std::string> out{name};
  for (size_t i = 0; i < chunks; ++i) out.push_back(fmt::format("{}#{}", name, i));
  return out;
}

// Each TEST_P below runs once per backend. A test must delete what it stores, because TearDown
// checks that the keyring run leaves no items.
class ChunkedTest : public ::testing::TestWithParam<bool> {  // true: the keyring
 protected:
  void SetUp() override {
    if (GetParam()) {
      KAVELO_REQUIRE_KEYRING();
      items_ = Keyring().items;
    } else {
      items_ = std::make_shared<MemoryItems>();
    }
    store_ = NewChunked(items_);
  }
  void TearDown() override {
    // store_ is null when SetUp ended before creating it; there is nothing to check then.
    if (!GetParam() || !store_) return;
    auto left = TestCollectionItems();
    ASSERT_TRUE(left.has_value()) << left.error().Text();
    EXPECT_TRUE(left->empty()) << left->size() << " items left in the keyring";
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<ItemBackend> items_;
  std::unique_ptr<Store> store_;
};

TEST_P(ChunkedTest, WritesAHeaderAndFullChunks) {
  struct Case {
    size_t size;
    std::vector<size_t> chunk_sizes;
  };
  // The sizes sit on the edges of the chunk arithmetic: no chunk, the smallest chunk, one exactly
  // full, one byte over, and the largest value, where 8 * 2,000 + 384 = 16,384.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {1}},
      {2000, {2000}},
      {2001, {2000, 1}},
      {16384, {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 384}},
  };
  std::string name = TestName("layout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes value = filled(c.size, 'v');
    ASSERT_FALSE(store_->Set(ctx_, name, value));
    EXPECT_EQ(PresentItems(*items_, name), itemNames(name, c.chunk_sizes.size()));
    if (GetParam()) {  // the items went to the tests' own collection
      auto in_collection = TestCollectionItems();
      ASSERT_TRUE(in_collection.has_value());
      EXPECT_EQ(in_collection->size(), 1 + c.chunk_sizes.size());
    }

    Result<Bytes> header = items_->read(name);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(AsText(*header), fmt::format("v1 {} {} {}", c.chunk_sizes.size(), c.size, sha256(value)));
    for (size_t i = 0; i < c.chunk_sizes.size(); ++i) {
      Result<Bytes> chunk = items_->read(fmt::format("{}#{}", name, i));
      ASSERT_TRUE(chunk.has_value());
      EXPECT_EQ(chunk->size(), c.chunk_sizes[i]);
    }
    // Clears the item set before the next size, since the count of items in the collection above
    // assumes that only this secret is there.
    ASSERT_FALSE(store_->Delete(ctx_, name));
    EXPECT_TRUE(PresentItems(*items_, name).empty());
  }
}

TEST_P(ChunkedTest, EmptyValueIsAHeaderWithTheDigestOfNoBytes) {
  std::string name = TestName("empty");
  ASSERT_FALSE(store_->Set(ctx_, name, {}));
  Result<Bytes> header = items_->read(name);
  ASSERT_TRUE(header.has_value());
  // The digest is spelled out here instead of being computed with the hash function the store
  // itself uses. With a chunk count of 0, Get reads no chunk but still compares this digest.
  EXPECT_EQ(AsText(*header), "v1 0 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Result<Bytes> got = store_->Get(ctx_, name);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  ASSERT_FALSE(store_->Delete(ctx_, name));
}

TEST_P(ChunkedTest, TooLargeValueWritesNothing) {
  std::string name = TestName("too-large");
  // One byte above the limit of 16,384. Set checks the size before it touches the backend, so not
  // even a first chunk may appear.
  EXPECT_EQ(store_->Set(ctx_, name, filled(16385, 'x')), ErrTooLarge);
  EXPECT_TRUE(PresentItems(*items_, name).empty());
}

TEST_P(ChunkedTest, OverwritingWithAShorterValueRemovesTheStaleChunks) {
  std::string name = TestName("shrink");
  // 5,000 bytes make chunks of 2,000, 2,000 and 1,000; the 100 bytes that follow need only #0, so
  // #1 and #2 have to go.
  ASSERT_FALSE(store_->Set(ctx_, name, filled(5000, 'a')));
  EXPECT_EQ(PresentItems(*items_, name), itemNames(name, 3));
  ASSERT_FALSE(store_->Set(ctx_, name, filled(100, 'b')));
  EXPECT_EQ(PresentItems(*items_, name), itemNames(name, 1));
  Result<Bytes> got = store_->Get(ctx_, name);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, filled(100, 'b'));
  ASSERT_FALSE(store_->Delete(ctx_, name));
}

TEST_P(ChunkedTest, HeaderNamingAMissingChunkIsNotFound) {
  std::string name = TestName("nine");
  ASSERT_FALSE(store_->Set(ctx_, name, filled(16384, 'n')));
  // The ninth and last chunk. The header still names nine, so Get fails on the final read, while
  // Delete passes over the gap because removing an absent item is no error.
  ASSERT_FALSE(items_->remove(name + "#8"));
  EXPECT_EQ(store_->Get(ctx_, name).err(), ErrNotFound);
  ASSERT_FALSE(store_->Delete(ctx_, name));
  EXPECT_TRUE(PresentItems(*items_, name).empty());
}

TEST_P(ChunkedTest, TornOrForeignItemSetsReadAsNotFound) {
  const std::string hello_digest = sha256(AsBytes("hello"));
  struct Case {
    std::string what;
    std::string header;
    std::vector<std::string> chunks;
  };
  // The rows up to "short digest", and the garbage, are refused by parseHeader. The others parse
  // and fail in Get: "world" has the right length but another digest, while "hello" against length
  // 4 and "hello" plus "!" against length 5 overrun the stated length. The garbage is built with
  // an explicit size of 7 because its first byte is NUL, which would otherwise end the string at
  // once.
  const std::vector<Case> cases = {
      {"empty header", "", {"hello"}},
      {"other version", "v2 1 5 " + hello_digest, {"hello"}},
      {"three fields", "v1 1 5", {"hello"}},
      {"five fields", "v1 1 5 " + hello_digest + " x", {"hello"}},
      {"ten chunks", "v1 10 5 " + hello_digest, {"hello"}},
      {"negative count", "v1 -1 5 " + hello_digest, {"hello"}},
      {"count not a number", "v1 one 5 " + hello_digest, {"hello"}},
      {"length above the limit", "v1 1 16385 " + hello_digest, {"hello"}},
      {"short digest", "v1 1 5 " + hello_digest.substr(1), {"hello"}},
      {"digest of other bytes", "v1 1 5 " + hello_digest, {"world"}},
      {"length differs", "v1 1 4 " + hello_digest, {"hello"}},
      {"chunks longer than the length", "v1 2 5 " + hello_digest, {"hello", "!"}},
      {"binary garbage", std::string("\x00\xff v1 1", 7), {"hello"}},
  };
  std::string name = TestName("torn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(items_->write(name, AsBytes(c.header)));
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      ASSERT_FALSE(items_->write(fmt::format("{}#{}", name, i), AsBytes(c.chunks[i])));
    }
    EXPECT_EQ(store_->Get(ctx_, name).err(), ErrNotFound);
    // Delete has to clean up in both situations: by the header's count when it parses, and by
    // trying all nine chunk names when it does not.
    ASSERT_FALSE(store_->Delete(ctx_, name));
    EXPECT_TRUE(PresentItems(*items_, name).empty());
  }
  // The same item set with an intact header reads back.
  ASSERT_FALSE(items_->write(name, AsBytes("v1 1 5 " + hello_digest)));
  ASSERT_FALSE(items_->write(name + "#0", AsBytes("hello")));
  Result<Bytes> got = store_->Get(ctx_, name);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ToBytes("hello"));
  ASSERT_FALSE(store_->Delete(ctx_, name));
}

TEST_P(ChunkedTest, DeleteWithoutAHeaderRemovesOrphanedChunks) {
  std::string name = TestName("orphans");
  // Nine is kMaxChunks, the most chunks Delete looks for when no header tells it a count.
  for (int i = 0; i < 9; ++i) ASSERT_FALSE(items_->write(fmt::format("{}#{}", name, i), AsBytes("x")));
  ASSERT_FALSE(store_->Delete(ctx_, name));
  EXPECT_TRUE(PresentItems(*items_, name).empty());
}

// One store serialises its operations, so a reader never sees a half-written
// value, whichever of two values of different lengths is being written.
TEST_P(ChunkedTest, ReadersNeverSeeAHalfWrittenValue) {
  std::string name = TestName("race");
  const Bytes long_value = filled(5000, 'L');
  const Bytes short_value = filled(100, 's');
  // Stored before the threads start, so that a reader running ahead of both writers still finds a
  // value; a not-found result would count as bad.
  ASSERT_FALSE(store_->Set(ctx_, name, long_value));
  const int rounds = GetParam() ? 6 : 200;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop variable changes and ends while the thread runs. In
    // the same round the two writers pick opposite values: for i = 0, thread 0 writes the long one
    // and thread 1 the short one.
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        if (store_->Set(ctx_, name, (i + t) % 2 ? short_value : long_value)) ++bad;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        Result<Bytes> got = store_->Get(ctx_, name);
        // Any error counts as bad too, so a mix of old and new chunks that Get turns into not
        // found is also caught.
        if (!got || (*got != long_value && *got != short_value)) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  ASSERT_FALSE(store_->Delete(ctx_, name));
  EXPECT_TRUE(PresentItems(*items_, name).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, ChunkedTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Keyring" : "MemoryItems"; });

// Backend failures, injected into memory items.
class ChunkedFaultTest : public ::testing::Test {
 protected:
  // Makes one operation on one item return broken_ and lets the rest through, replacing any
  // earlier fault. The lambda copies op and item, as it outlives this call, but reaches broken_
  // through the fixture.
  void failOn(std::string op, std::string item) {
    items_->fault = [=, this](std::string_view o, std::string_view n) {
      return o == op && n == item ? broken_ : Err();
    };
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<MemoryItems> items_ = std::make_shared<MemoryItems>();
  // Declared after items_, since members are initialised in order and the store is built from that
  // pointer. Both share the same items, so a fault set later reaches the store.
  std::unique_ptr<Store> store_ = NewChunked(items_);
  // Tests compare against this very error to show that the store hands a backend failure on
  // unchanged.
  Err broken_ = errors::New("backend kapot");
};

TEST_F(ChunkedFaultTest, InterruptedSetLeavesNoWrongValue) {
  // Interrupted after the first new chunk, or before the new header: the old
  // header's digest fails against the new chunks.
  for (std::string item : {"s#1", "s"}) {
    SCOPED_TRACE(item);
    // Also repairs the torn set left by the previous round, so both rounds begin with an intact
    // value of three chunks.
    ASSERT_FALSE(store_->Set(ctx_, "s", filled(5000, 'o')));
    failOn("write", item);
    EXPECT_EQ(store_->Set(ctx_, "s", filled(4500, 'n')), broken_);
    items_->fault = nullptr;
    // Stopped at s#1, the set is 2,000 new and 3,000 old bytes: the length of 5,000 fits but the
    // digest does not. Stopped at the header, the chunks add up to 4,500 bytes, which already
    // misses the old length of 5,000.
    EXPECT_EQ(store_->Get(ctx_, "s").err(), ErrNotFound);
  }
  ASSERT_FALSE(store_->Set(ctx_, "s", filled(4500, 'n')));
  Result<Bytes> got = store_->Get(ctx_, "s");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, filled(4500, 'n'));
}

TEST_F(ChunkedFaultTest, SetStopsAtTheFirstFailure) {
  ASSERT_FALSE(store_->Set(ctx_, "s", filled(5000, 'o')));
  // Chunk 0 is the first write of a Set, so failing there leaves the old header and chunks
  // untouched.
  failOn("write", "s#0");
  EXPECT_EQ(store_->Set(ctx_, "s", filled(100, 'n')), broken_);
  items_->fault = nullptr;
  Result<Bytes> got = store_->Get(ctx_, "s");
  ASSERT_TRUE(got.has_value()) << "nothing was written";
  EXPECT_EQ(*got, filled(5000, 'o'));

  // Stale chunks are removed only after the new header is written, so this failure comes too late
  // to harm the new value. The loop stops at s#1 and never reaches s#2, which is why both are
  // still listed below.
  failOn("remove", "s#1");
  EXPECT_EQ(store_->Set(ctx_, "s", filled(100, 'n')), broken_);
  items_->fault = nullptr;
  got = store_->Get(ctx_, "s");
  ASSERT_TRUE(got.has_value()) << "the new value is complete; only a stale chunk is left";
  EXPECT_EQ(*got, filled(100, 'n'));
  EXPECT_EQ(PresentItems(*items_, "s"), (std::vector<std::string>{"s", "s#0", "s#1", "s#2"}));
}

TEST_F(ChunkedFaultTest, ReadFailuresAreReturnedAsTheyAre) {
  ASSERT_FALSE(store_->Set(ctx_, "s", filled(5000, 'o')));
  // The header is the first read and s#2 the last of three chunks, so the second round fails with
  // 4,000 bytes already collected.
  for (std::string item : {"s", "s#2"}) {
    SCOPED_TRACE(item);
    failOn("read", item);
    Result<Bytes> got = store_->Get(ctx_, "s");
    EXPECT_EQ(got.err(), broken_) << "a failing store must not read as not found";
  }
  // Delete reads the header before removing anything and gives up on an error other than not
  // found, so the header and its three chunks all remain.
  failOn("read", "s");
  EXPECT_EQ(store_->Delete(ctx_, "s"), broken_);
  items_->fault = nullptr;
  EXPECT_EQ(PresentItems(*items_, "s").size(), 4u) << "a failed Delete removes nothing";

  // By the time s#1 fails, the header and s#0 are gone. The second Delete finds no header, falls
  // back to all nine names and so clears s#1 and s#2.
  failOn("remove", "s#1");
  EXPECT_EQ(store_->Delete(ctx_, "s"), broken_);
  items_->fault = nullptr;
  EXPECT_EQ(PresentItems(*items_, "s"), (std::vector<std::string>{"s#1", "s#2"}));
  ASSERT_FALSE(store_->Delete(ctx_, "s"));
  EXPECT_EQ(items_->size(), 0u);
}

}  // namespace
}  // namespace kavelo::secret
