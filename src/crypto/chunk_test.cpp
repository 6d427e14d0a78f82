/*
 * Tests the chunk layer with real derived keys and the real cipher. EncryptChunk serves as the
 * reference: the sealers that write into a caller's buffer, add a fingerprint or take pieces must
 * produce the same bytes as it does for the same key, identifier, index and flag. Refusals are
 * told apart by error identity, never by text. No test leaves state for another, and the inputs
 * are fixed, so a failure repeats.
 */
#include "crypto/chunk.h"

#include <gtest/gtest.h>

#include "crypto/errors.h"
#include "crypto/keys.h"

namespace kavelocrypto {
namespace {

using kavelo::Bytes;
using kavelo::errors::Is;

constexpr std::string_view kFileID = "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0c";

// The dereference takes success for granted, which holds as long as kFileID is a valid identifier
// and the box key has 32 bytes that are not all zero.
Bytes FileKey() { return *DeriveFileKey(Bytes(32, 0x42), kFileID); }

// Byte i is (i * 31 + 7) mod 256, so the bytes begin 7, 38, 69. As 31 is odd, 256 different values
// pass before the pattern repeats, and data put at a wrong offset shows up unless it is off by a
// multiple of 256.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// The sizes sit on both sides of a chunk boundary. 4194305 bytes make one full chunk and one of a
// single byte, so two tags: 4194305 + 32 = 4194337. The last row, 2^53 - 1, is one byte short of
// 2^31 full chunks, a count that a signed 32-bit integer cannot hold.
TEST(Chunking, CountsAndCipherSizes) {
  struct Case {
    int64_t size, chunks, cipher;
  } cases[] = {
      {0, 1, 16},
      {1, 1, 17},
      {4194303, 1, 4194319},
      {4194304, 1, 4194320},
      {4194305, 2, 4194337},
      {2 * 4194304, 2, 2 * 4194304 + 32},
      {2 * 4194304 + 1, 3, 2 * 4194304 + 49},
      {9007199254740991, 2147483648, 9007199254740991 + 16 * 2147483648LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkCount(c.size), c.chunks) << c.size;
    EXPECT_EQ(CipherSize(c.size), c.cipher) << c.size;
  }
}

TEST(EncryptChunk, Sizes) {
  Bytes key = FileKey();
  auto empty = EncryptChunk(key, kFileID, 0, true, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 16u);  // the tag alone

  Bytes full = Pattern(kChunkSize);
  auto sealed = EncryptChunk(key, kFileID, 0, true, full);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kMaxSealedChunkSize);
}

TEST(EncryptChunk, ChecksInOrder) {
  Bytes key = FileKey();
  // One byte over the limit. The rows point to this one buffer, so the table holds no 4 MiB
  // copies.
  Bytes too_long(kChunkSize + 1);
  // Rows with more than one fault pin the order of the checks. The identifier "x" with index -1
  // and an overlong chunk must give ErrInvalidID, and a 3-byte key with index -1 must give
  // ErrInvalidChunk.
  struct Case {
    const char* what;
    Bytes key;
    std::string id;
    int64_t index;
    const Bytes* plain;
    const kavelo::Err* want;
  } cases[] = {
      {"4 MiB + 1", key, std::string(kFileID), 0, &too_long, &ErrInvalidChunk},
      {"index -1", key, std::string(kFileID), -1, nullptr, &ErrInvalidChunk},
      {"upper-case id", key, "3F2A9C1E-7B4D-4E8A-9C2B-5D6E7F8A9B0C", 0, nullptr, &ErrInvalidID},
      {"id before index", key, "x", -1, &too_long, &ErrInvalidID},
      {"index before key", Bytes(3), std::string(kFileID), -1, nullptr, &ErrInvalidChunk},
      {"16-byte key", Bytes(16, 1), std::string(kFileID), 0, nullptr, &ErrInvalidKey},
  };
  for (const auto& c : cases) {
    kavelo::ByteView plain = c.plain ? kavelo::ByteView(*c.plain) : kavelo::ByteView();
    auto r = EncryptChunk(c.key, c.id, c.index, false, plain);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.what << ": " << r.error().Text();
    // Has room even for the overlong plaintext and its tag, 4194305 + 16 bytes. A smaller buffer
    // would itself give ErrInvalidChunk and hide which check refused the call.
    Bytes out(kMaxSealedChunkSize + 1);
    auto into = EncryptChunkInto(c.key, c.id, c.index, false, plain, out);
    ASSERT_FALSE(into) << c.what;
    EXPECT_TRUE(Is(into.error(), *c.want)) << c.what;
  }
  // A file key of zeros is not refused here: only box keys are checked for that.
  EXPECT_TRUE(EncryptChunk(Bytes(32), kFileID, 0, true, Pattern(10)));
}

TEST(EncryptChunk, EveryInputIsBound) {
  Bytes key = FileKey();
  Bytes plain = Pattern(1000);
  Bytes base = *EncryptChunk(key, kFileID, 3, false, plain);
  EXPECT_EQ(*EncryptChunk(key, kFileID, 3, false, plain), base) << "sealing is deterministic";

  // The last-chunk flag is in the additional data, not the nonce: the
  // ciphertext stays, the tag changes.
  Bytes last = *EncryptChunk(key, kFileID, 3, true, plain);
  EXPECT_TRUE(std::equal(base.begin(), base.end() - 16, last.begin()));
  EXPECT_FALSE(std::equal(base.end() - 16, base.end(), last.end() - 16));

  // The file identifier likewise; the index changes the nonce and so everything.
  Bytes other_id = *EncryptChunk(key, "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0d", 3, false, plain);
  EXPECT_TRUE(std::equal(base.begin(), base.end() - 16, other_id.begin()));
  // The ciphertext was just found equal, so the difference can only be in the tag.
  EXPECT_NE(other_id, base);
  Bytes other_index = *EncryptChunk(key, kFileID, 4, false, plain);
  // One cipher block is enough to compare, because another nonce changes the key stream from its
  // first block on.
  EXPECT_FALSE(std::equal(base.begin(), base.begin() + 16, other_index.begin()));
}

TEST(EncryptChunkInto, MatchesEncryptChunkAndWorksInPlace) {
  Bytes key = FileKey();
  Bytes plain = Pattern(4096);
  Bytes want = *EncryptChunk(key, kFileID, 7, true, plain);

  // Larger than needed, so the returned length, here 4096 + 16 = 4112, is what tells the caller
  // where the sealed chunk ends.
  Bytes out(kMaxSealedChunkSize);
  auto n = EncryptChunkInto(key, kFileID, 7, true, plain, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));

  Bytes buf = plain;
  // The extra 16 bytes take the tag. Resizing has to come before the view of the plaintext is
  // taken, since it may move the buffer.
  buf.resize(plain.size() + 16);
  auto in_place = EncryptChunkInto(key, kFileID, 7, true, kavelo::ByteView(buf).first(plain.size()), buf);
  ASSERT_TRUE(in_place);
  EXPECT_EQ(buf, want);

  // One byte less than the 4112 that the sealed chunk takes.
  Bytes small(plain.size() + 15);
  auto short_out = EncryptChunkInto(key, kFileID, 7, true, plain, small);
  ASSERT_FALSE(short_out);
  EXPECT_TRUE(Is(short_out.error(), ErrInvalidChunk));

  // The output starts 8 bytes into the plaintext. With 32 spare bytes it still has 4096 + 32 - 8 =
  // 4120 bytes, more than the 4112 needed, so the overlap alone causes the refusal.
  Bytes shifted = plain;
  shifted.resize(plain.size() + 32);
  auto overlap = EncryptChunkInto(key, kFileID, 7, true, kavelo::ByteView(shifted).first(plain.size()),
                                  std::span<uint8_t>(shifted).subspan(8));
  ASSERT_FALSE(overlap);
  EXPECT_TRUE(Is(overlap.error(), ErrInvalidChunk));
}

// Sealing and fingerprinting in one pass gives the bytes and the
// fingerprint of the two steps apart, for sizes around its 64 KiB pieces.
TEST(SealChunkInto, MatchesEncryptChunkAndFingerprint) {
  Bytes key = FileKey();
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000},
                      static_cast<size_t>(kChunkSize)}) {
    SCOPED_TRACE(size);
    Bytes plain = Pattern(size);
    // The last-chunk flag is set for one size only, so that both of its values are compared.
    Bytes want = *EncryptChunk(key, kFileID, 9, size == 1, plain);
    Bytes buf = plain;
    buf.resize(size + 16);
    auto sealed = SealChunkInto(key, kFileID, 9, size == 1, kavelo::ByteView(buf).first(size), buf);
    ASSERT_TRUE(sealed) << sealed.error().Text();
    EXPECT_EQ(sealed->size, want.size());
    EXPECT_TRUE(buf == want);
    EXPECT_EQ(sealed->fingerprint, *Fingerprint(want));
  }
  Bytes small(15);
  auto short_out = SealChunkInto(key, kFileID, 0, false, {}, small);
  ASSERT_FALSE(short_out);
  EXPECT_TRUE(Is(short_out.error(), ErrInvalidChunk));
  Bytes out(16);
  // The buffer fits an empty chunk's tag exactly, which leaves the 31-byte key as the only fault.
  auto bad_key = SealChunkInto(Bytes(31, 1), kFileID, 0, false, {}, out);
  ASSERT_FALSE(bad_key);
  EXPECT_TRUE(Is(bad_key.error(), ErrInvalidKey));
}

// Pieces of any size, read one after the other into the buffer, seal to
// the same chunk; a piece out of order, or Finish before the last, is refused.
TEST(ChunkSealer, PiecesOfAnySizeMakeTheSameChunk) {
  Bytes key = FileKey();
  Bytes plain = Pattern(300001);
  Bytes want = *EncryptChunk(key, kFileID, 2, false, plain);
  // Each list adds up to 300001. The one that starts with a single byte puts the pieces after it
  // off the cipher's 16-byte block boundaries, so state must carry over between calls in
  // mid-block.
  for (std::vector<size_t> pieces : {std::vector<size_t>{300001}, std::vector<size_t>{1, 262144, 37856},
                                     std::vector<size_t>{100000, 100000, 100000, 1}}) {
    SCOPED_TRACE(pieces.size());
    Bytes buf(plain.size() + 16);
    auto sealer = ChunkSealer::Start(key, kFileID, 2, false, plain.size(), buf);
    ASSERT_TRUE(sealer);
    size_t at = 0;
    for (size_t n : pieces) {
      // Seal works on the bytes already in buf, so the piece must be copied first; at then moves
      // to where the piece ended, the only offset the next call accepts.
      std::copy(plain.begin() + static_cast<std::ptrdiff_t>(at), plain.begin() + static_cast<std::ptrdiff_t>(at + n),
                buf.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_FALSE(sealer->Seal(at, n));
      at += n;
    }
    auto sealed = sealer->Finish();
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size, want.size());
    EXPECT_TRUE(buf == want);
    EXPECT_EQ(sealed->fingerprint, *Fingerprint(want));
  }
  Bytes buf(plain.size() + 16);
  auto sealer = ChunkSealer::Start(key, kFileID, 2, false, plain.size(), buf);
  ASSERT_TRUE(sealer);
  EXPECT_TRUE(Is(sealer->Seal(10, 5), ErrInvalidChunk));      // not where the last piece ended
  EXPECT_TRUE(Is(sealer->Seal(0, 300002), ErrInvalidChunk));  // beyond the chunk
  // The two refusals above leave the sealer usable, and a piece at offset 0 is still taken. Finish
  // then finds only 5 of the 300001 bytes sealed.
  ASSERT_FALSE(sealer->Seal(0, 5));
  auto early = sealer->Finish();
  ASSERT_FALSE(early);
  EXPECT_TRUE(Is(early.error(), ErrInvalidChunk));
  Bytes small(15);
  EXPECT_FALSE(ChunkSealer::Start(key, kFileID, 0, false, 0, small));
}

TEST(Fingerprint, IsTheFirstHalfOfSha256InLowerHex) {
  auto fp = Fingerprint(kavelo::AsBytes("abc"));
  ASSERT_TRUE(fp);
  EXPECT_EQ(*fp, "ba7816bf8f01cfea414140de5dae2223");
  auto empty = Fingerprint({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb924");

  Bytes key = FileKey();
  Bytes plain = Pattern(5000);
  // Two sealings of the same input agree. Changing only the last-chunk flag changes only the tag,
  // and the fingerprint follows because the digest covers the tag too.
  EXPECT_EQ(*Fingerprint(*EncryptChunk(key, kFileID, 0, false, plain)),
            *Fingerprint(*EncryptChunk(key, kFileID, 0, false, plain)));
  EXPECT_NE(*Fingerprint(*EncryptChunk(key, kFileID, 0, false, plain)),
            *Fingerprint(*EncryptChunk(key, kFileID, 0, true, plain)));
}

}  // namespace
}  // namespace kavelocrypto
