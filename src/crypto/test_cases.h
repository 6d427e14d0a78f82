// Inputs shared by the known-answer vectors and the WebCrypto check.
#pragma once

#include <string>

#include "crypto/chunk.h"
#include "crypto/manifest.h"

namespace kavelocrypto::testcases {

inline constexpr std::string_view kBoxID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
inline constexpr std::string_view kFileID = "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0c";

// The bulk plaintext of the vectors: byte i is (i * 31 + 7) mod 256.
inline kavelo::Bytes Pattern(size_t n) {
  kavelo::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// A manifest that uses every field and every kind of text the encoder
// treats specially: HTML characters, line and paragraph separators, a
// literal "\u2028", control characters, quotes, emoji, and a name that is
// not valid UTF-8.
inline Manifest FullManifest() {
  Manifest m;
  m.description = "Offerte <2024> & bijlagen";
  m.message = std::string("Beste Zo\xc3\xab,\n\tzie bijlage \xf0\x9f\x98\x80\xe2\x80\xa8nieuwe regel\xe2\x80\xa9"
                          "\"citaat\" \\u2028 \x01\x1f\x7f einde");
  m.files.push_back(ManifestFile{.id = "00000000-0000-4000-8000-000000000001", .name = "rapport.pdf",
                                 .size = 4194305, .source = "sharepoint", .chunks = 2, .type = "application/pdf",
                                 .modified = "2024-05-01T10:00:00+02:00"});
  m.files.push_back(ManifestFile{.id = "00000000-0000-4000-8000-000000000002", .name = "bad\xff\xe2\x80name.txt",
                                 .size = 0, .source = "local", .chunks = 1});
  return m;
}

// What a reader of FullManifest's sealed text decodes: each invalid byte of
// the name became U+FFFD.
inline Manifest FullManifestAsRead() {
  Manifest m = FullManifest();
  m.files[1].name = "bad\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdname.txt";
  return m;
}

}  // namespace kavelocrypto::testcases
