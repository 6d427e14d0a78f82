// The committed known-answer vectors: a change of any box format shows here
// first. They were written by crypto_webcrypto_check --write-vectors after
// Node's WebCrypto had opened the same formats.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/kavelocrypto.h"
#include "crypto/manifest_detail.h"
#include "crypto/test_cases.h"

namespace kavelocrypto {
namespace {

using kavelo::Bytes;
using Json = nlohmann::json;

// Reads two digits at a time and drops an odd last one: "0a1" gives the single byte 0x0a.
Bytes FromHex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Parses without exceptions, so a missing or broken file yields a discarded value and a recorded
// failure. A function that returns a value cannot use ASSERT, hence the is_object check at the
// start of each test.
Json LoadVectors() {
  const char* root = std::getenv("KAVELO_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/src/crypto/testdata/vectors.json";
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  Json v = Json::parse(s.str(), nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << "cannot read " << path;
  return v;
}

// Reads what PutText in webcrypto_check.cpp writes: bytes that are not UTF-8 stand in hex under
// KEYHex, which goes first. A key missing in both forms gives an empty text.
std::string Text(const Json& obj, const std::string& key) {
  if (obj.contains(key + "Hex")) return std::string(kavelo::AsText(FromHex(obj[key + "Hex"])));
  return obj.value(key, "");
}

Manifest FromJSON(const Json& j) {
  Manifest m{.v = j["v"], .description = Text(j, "description"), .message = Text(j, "message")};
  for (const Json& f : j["files"]) {
    m.files.push_back(ManifestFile{.id = f["id"], .name = Text(f, "name"), .size = f["size"],
                                   .source = f["source"], .chunks = f["chunks"], .type = Text(f, "type"),
                                   .modified = Text(f, "modified")});
  }
  return m;
}

TEST(Vectors, KeysAndChunks) {
  Json v = LoadVectors();
  ASSERT_TRUE(v.is_object());
  Bytes box_key = FromHex(v["boxKey"]);
  EXPECT_EQ(EncodeKey(box_key), v["keyText"]);
  EXPECT_EQ(*DecodeKey(v["keyText"].get<std::string>()), box_key);
  Bytes file_key = *DeriveFileKey(box_key, v["fileId"].get<std::string>());
  EXPECT_EQ(kavelo::Hex(file_key), v["fileKey"]);
  EXPECT_EQ(kavelo::Hex(*DeriveManifestKey(box_key)), v["manifestKey"]);

  ASSERT_FALSE(v["chunks"].empty());
  for (const Json& c : v["chunks"]) {
    int64_t index = c["index"];
    Bytes plain = c.contains("pattern") ? testcases::Pattern(c["pattern"]) : FromHex(c["plaintext"]);
    auto sealed = EncryptChunk(file_key, v["fileId"].get<std::string>(), index, c["last"], plain);
    ASSERT_TRUE(sealed);
    // Bulk chunks have no sealed text in the vectors, just the pattern's length; for them the
    // fingerprint alone pins the ciphertext.
    if (c.contains("sealed")) {
      EXPECT_EQ(kavelo::Hex(*sealed), c["sealed"]) << "chunk " << index;
    }
    EXPECT_EQ(*Fingerprint(*sealed), c["fingerprint"]) << "chunk " << index;
  }
}

// Checks each step apart, so a failure shows whether the encoding, the sealing or the reading
// changed. The sealed bytes can be compared because the nonce comes from the vector.
TEST(Vectors, Manifests) {
  Json v = LoadVectors();
  ASSERT_TRUE(v.is_object());
  Bytes box_key = FromHex(v["boxKey"]);
  std::string box_id = v["boxId"];
  ASSERT_FALSE(v["manifests"].empty());
  for (const Json& c : v["manifests"]) {
    Manifest in = FromJSON(c["manifest"]);
    std::string text = detail::MarshalManifest(in);
    EXPECT_EQ(text, c["text"].get<std::string>());
    Bytes nonce_bytes = FromHex(c["nonce"]);
    std::array<uint8_t, 12> nonce;
    // The length copied is that of the vector's nonce, so it has to be 12 bytes, or 24 hex digits,
    // as WriteVectors stores it.
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    auto sealed = detail::SealManifestText(box_key, box_id, text, nonce);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(kavelo::Hex(*sealed), c["sealed"]);
    auto opened = DecryptManifest(box_key, box_id, FromHex(c["sealed"]));
    ASSERT_TRUE(opened) << opened.error().Text();
    // Compared with "read" and not with the input, since invalid UTF-8 in a name comes back as
    // U+FFFD.
    EXPECT_EQ(*opened, FromJSON(c["read"]));
  }
}

}  // namespace
}  // namespace kavelocrypto
