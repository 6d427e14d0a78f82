/*
 * Tests the manifest from its JSON text up to the sealed bytes. The helpers build files that keep
 * the rules, so each case breaks just what it names. The rule and JSON tests call the detail
 * functions directly, while the others go through EncryptManifest and DecryptManifest; the failure
 * tests use SealManifestText to seal texts that EncryptManifest would refuse. Several cases break
 * two things at once and expect one particular error, which pins down the order of the checks.
 */
#include "crypto/manifest.h"

#include <gtest/gtest.h>

#include "crypto/chunk.h"
#include "crypto/errors.h"
#include "crypto/manifest_detail.h"

namespace kavelocrypto {
namespace {

using kavelo::Bytes;
using kavelo::errors::Is;

// The two identifiers differ in their last digit alone, so the "another box" case shows that one
// changed character in the additional data makes opening fail.
constexpr std::string_view kBoxID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr std::string_view kOtherBoxID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5e";

// Any 32 bytes would do as long as they are not all zero: a zero key gives ErrInvalidKey, as cases
// below show.
Bytes BoxKey() { return Bytes(32, 0x42); }

// Derives chunks from size, so the file is consistent by construction; a test that needs a wrong
// count must set it afterwards.
ManifestFile File(std::string id, int64_t size, std::string source = "local") {
  return ManifestFile{.id = std::move(id), .name = "a.txt", .size = size, .source = std::move(source),
                      .chunks = ChunkCount(size)};
}

ManifestFile File(int n, int64_t size = 10) {
  // 36 characters of identifier and the closing NUL. n is padded to 12 digits, so File(2) ends in
  // 000000000002 and different small numbers give different identifiers.
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return File(id, size);
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Manifest, SealsAndOpens) {
  // An empty file and one a byte above 4 MiB. The first leaves type and modified empty and the
  // second sets them below, so one round trip covers optional texts both left out and present.
  Manifest m{.v = 1, .description = "Jaarstukken", .message = "Zie bijlage", .files = {File(1, 0), File(2, 4194305)}};
  m.files[1].type = "application/pdf";
  m.files[1].modified = "2024-05-01T10:00:00+02:00";
  m.files[1].source = "sharepoint";
  auto sealed = EncryptManifest(BoxKey(), kBoxID, m);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  // GCM adds no padding, so the sealed form grows by a fixed amount: 1 format byte, 12 of nonce
  // and 16 of tag.
  EXPECT_EQ(sealed->size(), detail::MarshalManifest(m).size() + 29);
  EXPECT_EQ((*sealed)[0], 0x01);
  auto again = EncryptManifest(BoxKey(), kBoxID, m);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed) << "every sealing draws a fresh nonce";

  auto opened = DecryptManifest(BoxKey(), kBoxID, *sealed);
  ASSERT_TRUE(opened) << opened.error().Text();
  // Compares whole structs through the defaulted operator==, so a member lost in writing or
  // reading shows up here.
  EXPECT_EQ(*opened, m);

  auto empty = DecryptManifest(BoxKey(), kBoxID, *EncryptManifest(BoxKey(), kBoxID, Manifest{.v = 0}));
  ASSERT_TRUE(empty) << "version 0 is sealed as 1";
  EXPECT_EQ(empty->v, 1);
  EXPECT_TRUE(empty->files.empty());
}

// Runs each manifest through ValidateManifest, and the refused ones through EncryptManifest as
// well, which must pass on the same error. The message limit counts code points, not bytes: 10000
// four-byte characters are 40000 bytes and still pass, while 10001 stray bytes fail. The version 3
// case also has a message that is too long, and wants the version error because that rule comes
// first.
TEST(Manifest, Rules) {
  struct Case {
    const char* what;
    Manifest m;
    const kavelo::Err* want;  // nullptr: valid
  } cases[] = {
      {"version 2", Manifest{.v = 2}, &ErrUnknownManifestVersion},
      {"version -1", Manifest{.v = -1}, &ErrUnknownManifestVersion},
      {"message of 10000 code points", Manifest{.message = std::string(10000, 'x')}, nullptr},
      {"message of 10001 code points", Manifest{.message = std::string(10001, 'x')}, &ErrInvalidManifest},
      {"10000 two-byte characters", Manifest{.message = Repeat("é", 10000)}, nullptr},
      {"10000 four-byte characters", Manifest{.message = Repeat("😀", 10000)}, nullptr},
      {"10001 four-byte characters", Manifest{.message = Repeat("😀", 10001)}, &ErrInvalidManifest},
      {"invalid bytes count one each", Manifest{.message = std::string(10001, '\xff')}, &ErrInvalidManifest},
      {"10000 invalid bytes", Manifest{.message = std::string(10000, '\x80')}, nullptr},
      {"long description is not checked", Manifest{.description = std::string(20000, 'x')}, nullptr},
      {"duplicate file", Manifest{.files = {File(1), File(2), File(1)}}, &ErrInvalidManifest},
      {"largest size", Manifest{.files = {File(1, kMaxFileSize)}}, nullptr},
      {"size 2^53", Manifest{.files = {File(1, kMaxFileSize + 1)}}, &ErrInvalidManifest},
      {"negative size", Manifest{.files = {File(1, -1)}}, &ErrInvalidManifest},
      {"source SharePoint", Manifest{.files = {File("00000000-0000-4000-8000-000000000001", 1, "SharePoint")}},
       &ErrInvalidManifest},
      {"source empty", Manifest{.files = {File("00000000-0000-4000-8000-000000000001", 1, "")}}, &ErrInvalidManifest},
      {"upper-case file id", Manifest{.files = {File("00000000-0000-4000-8000-00000000000A", 1)}}, &ErrInvalidManifest},
      {"version before message", Manifest{.v = 3, .message = std::string(10001, 'x')}, &ErrUnknownManifestVersion},
  };
  for (auto& c : cases) {
    kavelo::Err e = detail::ValidateManifest(c.m);
    if (!c.want) {
      EXPECT_FALSE(e) << c.what << ": " << e.Text();
      continue;
    }
    EXPECT_TRUE(Is(e, *c.want)) << c.what << ": " << e.Text();
    auto sealed = EncryptManifest(BoxKey(), kBoxID, c.m);
    // Must be an ASSERT: the next line reads the error, which is there only when sealing failed.
    ASSERT_FALSE(sealed) << c.what;
    EXPECT_TRUE(Is(sealed.error(), *c.want)) << c.what;
  }
  // The file helper gives 4194305 bytes their proper chunk count, so lowering it to 1 leaves that
  // count as the one broken rule.
  Manifest wrong_chunks{.files = {File(1, 4194305)}};
  wrong_chunks.files[0].chunks = 1;
  EXPECT_TRUE(Is(detail::ValidateManifest(wrong_chunks), ErrInvalidManifest));
}

// Compares the text byte for byte, so a change in key order, spacing or escaping fails here even
// if the result still parses to the same manifest.
TEST(ManifestJSON, ExactText) {
  Manifest full{.v = 1, .description = "<b>&</b>", .message = "regel 1\nregel 2", .files = {File(1, 5)}};
  // The quote and the backslash must be escaped, the slash must not.
  full.files[0].name = "q\"\\/.txt";
  full.files[0].type = "text/plain";
  full.files[0].modified = "2024-05-01T10:00:00Z";
  EXPECT_EQ(detail::MarshalManifest(full),
            R"({"v":1,"description":"<b>&</b>","message":"regel 1\nregel 2","files":[{"id":"00000000-0000-4000-8000-)"
            R"(000000000001","name":"q\"\\/.txt","size":5,"source":"local","chunks":1,"type":"text/plain",)"
            R"("modified":"2024-05-01T10:00:00Z"}]})");

  // Empty optional texts are left out; the name and the file list never are.
  Manifest bare{.files = {File(2, 0)}};
  bare.files[0].name = "";
  EXPECT_EQ(detail::MarshalManifest(bare),
            R"({"v":1,"files":[{"id":"00000000-0000-4000-8000-000000000002","name":"","size":0,"source":"local",)"
            R"("chunks":1}]})");
  EXPECT_EQ(detail::MarshalManifest(Manifest{}), R"({"v":1,"files":[]})");
}

// Uses the description to carry each string, so an input may not be empty: the member would be
// left out and the expected text could not match.
TEST(ManifestJSON, StringEscapes) {
  struct Case {
    const char* what;
    // Inputs with a NUL byte need an explicit length, or the string ends there. Some literals are
    // split, as in "\xff" "b", because a hex escape would otherwise take the "b" as another digit.
    std::string in;
    std::string want;  // the JSON string, quotes included
  } cases[] = {
      {"short escapes", "\"\\\n\r\t\b\f", R"("\"\\\n\r\t\b\f")"},
      {"other controls in lower-case hex", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"DEL and slash stay", "\x7f/", "\"\x7f/\""},
      {"html characters stay", "<script>&amp;</script>", "\"<script>&amp;</script>\""},
      {"line separators raw", "a\u2028b\u2029c", "\"a\u2028b\u2029c\""},
      {"escaped backslash before u2028 stays", "\\u2028", R"("\\u2028")"},
      {"multi-byte text stays", "Zoë 😀 ü€", "\"Zoë 😀 ü€\""},
      {"stray byte", "a\xff" "b", "\"a\uFFFD" "b\""},
      {"cut sequence: one per byte", "a\xe2\x80" "b", "\"a\uFFFD\uFFFD" "b\""},
      {"cut at the end", "a\xf0\x9f\x98", "\"a\uFFFD\uFFFD\uFFFD\""},
      {"overlong slash", "\xc0\xaf", "\"\uFFFD\uFFFD\""},
      {"surrogate", "\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},
      {"U+FFFD itself", "\uFFFD", "\"\uFFFD\""},
  };
  for (const auto& c : cases) {
    std::string text = detail::MarshalManifest(Manifest{.description = c.in});
    EXPECT_EQ(text, R"({"v":1,"description":)" + c.want + R"(,"files":[]})") << c.what;
  }
}

TEST(ManifestJSON, LineSeparatorsAreRawInTheSealedPlaintext) {
  Manifest m{.message = "voor\u2028na\u2029", .files = {File(1)}};
  // The name holds a backslash followed by u2028, not the separator itself. Its backslash must
  // come out doubled, while the real separators in the message stay raw.
  m.files[0].name = "\\u2028.txt";  // six literal characters
  auto sealed = EncryptManifest(BoxKey(), kBoxID, m);
  ASSERT_TRUE(sealed);
  auto text = detail::OpenManifestText(BoxKey(), kBoxID, *sealed);
  ASSERT_TRUE(text);
  // e2 80 a8 and e2 80 a9 are the UTF-8 bytes of U+2028 and U+2029.
  EXPECT_NE(text->find("\"message\":\"voor\xe2\x80\xa8na\xe2\x80\xa9\""), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("name":"\\u2028.txt")"), std::string::npos) << *text;
  auto opened = DecryptManifest(BoxKey(), kBoxID, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->message, m.message);
  EXPECT_EQ(opened->files[0].name, m.files[0].name);
}

TEST(ManifestJSON, Reading) {
  // Keys out of order, unknown members with nested values, and nulls are all accepted. The
  // identifier "x" and the absent chunks would break the manifest rules, which shows that reading
  // does not apply them.
  auto lenient = detail::UnmarshalManifest(
      R"({"files":[{"id":"x","size":3,"extra":[1,{}],"type":null}],"v":1,"other":{"a":1},"message":null})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->v, 1);
  ASSERT_EQ(lenient->files.size(), 1u);
  EXPECT_EQ(lenient->files[0].id, "x");
  EXPECT_EQ(lenient->files[0].size, 3);

  auto no_files = detail::UnmarshalManifest(R"({"v":1,"files":null})");
  ASSERT_TRUE(no_files);
  EXPECT_TRUE(no_files->files.empty());
  auto no_version = detail::UnmarshalManifest(R"({"files":[]})");
  ASSERT_TRUE(no_version);
  // Reading reports the missing version as 0 and leaves the refusal to validation; the "no
  // version" case of the DecryptManifest test covers that step.
  EXPECT_EQ(no_version->v, 0);

  // Covers text that is not one complete JSON object, then members of the wrong type. Integers
  // must be written as such: "1", 1.0, 1e0 and true are refused, and so is 2^63, one above the
  // largest int64. The last entry has a raw 0xff inside a string, which the writer would have
  // replaced but the parser does not accept.
  for (const char* bad : {
           "", "null", "[]", "1", R"({"v":1,)", R"({"v":1} x)", R"({"v":"1"})", R"({"v":1.0})",
           R"({"v":1e0})", R"({"v":9223372036854775808})", R"({"v":true})", R"({"v":1,"files":{}})",
           R"({"v":1,"files":[null]})", R"({"v":1,"files":[1]})", R"({"v":1,"files":[{"size":"3"}]})",
           R"({"v":1,"files":[{"size":1.5}]})", R"({"v":1,"files":[{"id":7}]})", R"({"v":1,"message":["a"]})",
           "{\"v\":1,\"message\":\"\xff\"}",
       }) {
    auto r = detail::UnmarshalManifest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(Is(r.error(), ErrInvalidManifest)) << bad;
  }
}

TEST(DecryptManifest, Failures) {
  // A fixed nonce makes these sealed bytes the same on each run; the nine elements not listed are
  // zero.
  const std::array<uint8_t, 12> nonce{1, 2, 3};
  Bytes good = *detail::SealManifestText(BoxKey(), kBoxID, R"({"v":1,"files":[]})", nonce);
  // The smallest input that gets past the length check: it authenticates, and then fails because
  // an empty text is not JSON.
  Bytes empty_text = *detail::SealManifestText(BoxKey(), kBoxID, "", nonce);
  ASSERT_EQ(empty_text.size(), 29u);
  Bytes no_version = *detail::SealManifestText(BoxKey(), kBoxID, R"({"files":[]})", nonce);
  Bytes version_2 = *detail::SealManifestText(BoxKey(), kBoxID, R"({"v":2,"files":[]})", nonce);
  // Authentic and well-formed, but "x" is not a valid file identifier, so the refusal has to come
  // from the validation after opening.
  Bytes broken_rule = *detail::SealManifestText(
      BoxKey(), kBoxID, R"({"v":1,"files":[{"id":"x","name":"","size":0,"source":"local","chunks":1}]})", nonce);
  Bytes format_2 = good;
  format_2[0] = 0x02;
  Bytes tampered = good;
  // Bytes 0 to 12 are the format byte and the nonce, and the JSON text is 18 bytes long, so the
  // ciphertext fills 13 to 30 and byte 20 lies inside it.
  tampered[20] ^= 1;
  Bytes tag_tampered = good;
  // The tag comes last, so this changes the tag and leaves the ciphertext as it was.
  tag_tampered.back() ^= 0x80;
  // Starts with a valid format byte, so the size is what gets it refused.
  Bytes too_large(kMaxSealedManifestSize + 1, 0x01);
  // One byte short of the 29 of overhead, and with a wrong format byte too: the case expects
  // ErrDecrypt, so the length is checked before the format.
  Bytes short_format_2(28, 0x02);
  Bytes short_28(28, 0x01);

  struct Case {
    const char* what;
    Bytes key;
    std::string_view box;
    // A reference, so the buffer of over 1 MiB is not copied into the cases that use it; the
    // buffers are declared above and outlive the array.
    const Bytes& sealed;
    const kavelo::Err* want;
  } cases[] = {
      {"28 bytes", BoxKey(), kBoxID, short_28, &ErrDecrypt},
      {"short before format byte", BoxKey(), kBoxID, short_format_2, &ErrDecrypt},
      {"29 bytes, empty text", BoxKey(), kBoxID, empty_text, &ErrInvalidManifest},
      {"format byte 0x02", BoxKey(), kBoxID, format_2, &ErrUnknownManifestVersion},
      {"over 1 MiB", BoxKey(), kBoxID, too_large, &ErrManifestTooLarge},
      {"another box", BoxKey(), kOtherBoxID, good, &ErrDecrypt},
      {"another key", Bytes(32, 0x43), kBoxID, good, &ErrDecrypt},
      {"ciphertext changed", BoxKey(), kBoxID, tampered, &ErrDecrypt},
      {"tag changed", BoxKey(), kBoxID, tag_tampered, &ErrDecrypt},
      {"bad box id first", Bytes(3), "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", too_large, &ErrInvalidID},
      {"zero key after format checks", Bytes(32), kBoxID, good, &ErrInvalidKey},
      {"size checked before key", Bytes(32), kBoxID, too_large, &ErrManifestTooLarge},
      {"no version", BoxKey(), kBoxID, no_version, &ErrUnknownManifestVersion},
      {"version 2 inside", BoxKey(), kBoxID, version_2, &ErrUnknownManifestVersion},
      {"rule broken inside", BoxKey(), kBoxID, broken_rule, &ErrInvalidManifest},
  };
  // The mixed cases fix the order: "bad box id first" also has a 3-byte key and an oversized
  // input, yet wants ErrInvalidID. The zero key is reported once size and format are in order.
  for (const auto& c : cases) {
    auto r = DecryptManifest(c.key, c.box, c.sealed);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.what << ": " << r.error().Text();
  }
  // The untouched input opens, so the failures above come from what each case changed and not from
  // the shared setup.
  EXPECT_TRUE(DecryptManifest(BoxKey(), kBoxID, good));
}

TEST(EncryptManifest, SizeLimitAndOrderOfChecks) {
  // {"v":1,"description":"...","files":[]} has 36 bytes around the description.
  const size_t around = detail::MarshalManifest(Manifest{.description = "x"}).size() - 1;
  // 1048547 is the 1 MiB limit less the 29 bytes of overhead. A description of plain "x" needs no
  // escapes, so each character adds exactly one byte to the text.
  Manifest at_limit{.description = std::string(1048547 - around, 'x')};
  ASSERT_EQ(detail::MarshalManifest(at_limit).size(), 1048547u);
  auto sealed = EncryptManifest(BoxKey(), kBoxID, at_limit);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  EXPECT_EQ(sealed->size(), 1048576u);
  auto opened = DecryptManifest(BoxKey(), kBoxID, *sealed);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(opened->description.size(), at_limit.description.size());

  // One more character makes the sealed form 1048577 bytes, the first size that is refused.
  Manifest over = at_limit;
  over.description += 'x';
  struct Case {
    const char* what;
    Bytes key;
    std::string_view box;
    Manifest m;
    const kavelo::Err* want;
  } cases[] = {
      {"one byte over", BoxKey(), kBoxID, over, &ErrManifestTooLarge},
      {"rules before the box id", BoxKey(), "x", Manifest{.v = 2}, &ErrUnknownManifestVersion},
      {"box id before size", BoxKey(), "x", over, &ErrInvalidID},
      {"size before key", Bytes(32), kBoxID, over, &ErrManifestTooLarge},
      {"zero key", Bytes(32), kBoxID, Manifest{}, &ErrInvalidKey},
      {"short key", Bytes(31, 1), kBoxID, Manifest{}, &ErrInvalidKey},
  };
  // Neighbouring checks are paired to show their order: rules, box identifier, size, key. For
  // instance, the oversized manifest with box "x" wants ErrInvalidID, and with a zero key it wants
  // ErrManifestTooLarge. The 31-byte key is not zero, so its length is what gets it refused.
  for (const auto& c : cases) {
    auto r = EncryptManifest(c.key, c.box, c.m);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(Is(r.error(), *c.want)) << c.what << ": " << r.error().Text();
  }
}

}  // namespace
}  // namespace kavelocrypto
