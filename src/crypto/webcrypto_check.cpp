// Seals chunks and manifests with this library and has Node's WebCrypto, the
// API with which the recipient's page decrypts, open them: it rebuilds the
// keys with HKDF and the nonces and additional data from the identifiers on
// its own, so this proves that a browser reads exactly what we write.
//
//   crypto_webcrypto_check NODE SCRIPT VECTORS   seal into a temporary directory, run SCRIPT on it
//   crypto_webcrypto_check --write-vectors PATH  write the known-answer vectors (run once, then commit)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "crypto/kavelocrypto.h"
#include "crypto/manifest_detail.h"
#include "crypto/test_cases.h"

namespace kc = kavelocrypto;
namespace tc = kavelocrypto::testcases;
using kavelo::Bytes;
using nlohmann::ordered_json;

namespace {

// Being noreturn, it lets Must go on to dereference the result after a failed check without
// another branch.
[[noreturn]] void Die(const std::string& what) {
  std::cerr << "crypto_webcrypto_check: " << what << "\n";
  std::exit(1);
}

// Unwraps a result or ends the program, with what naming the step that failed.
template <class T>
T Must(kavelo::Result<T> r, const char* what) {
  if (!r) Die(std::string(what) + ": " + r.error().Text());
  return std::move(*r);
}

// Uses the JSON library as the judge: its default dump throws on invalid UTF-8, which is exactly
// the text that could not be written to the index or the vectors.
bool ValidUTF8(const std::string& s) {
  try {
    (void)ordered_json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// A text member, or its bytes in hex under KEYHex when they are not UTF-8.
void PutText(ordered_json& obj, const std::string& key, const std::string& value) {
  if (ValidUTF8(value)) {
    obj[key] = value;
  } else {
    obj[key + "Hex"] = kavelo::Hex(kavelo::AsBytes(value));
  }
}

// Gives the form that FromJSON in vectors_test.cpp reads back. ordered_json keeps the members in
// the order of assignment, so the written file stays stable.
ordered_json ManifestJSON(const kc::Manifest& m) {
  ordered_json j;
  j["v"] = m.v;
  PutText(j, "description", m.description);
  PutText(j, "message", m.message);
  j["files"] = ordered_json::array();
  for (const auto& f : m.files) {
    ordered_json jf;
    jf["id"] = f.id;
    PutText(jf, "name", f.name);
    jf["size"] = f.size;
    jf["source"] = f.source;
    jf["chunks"] = f.chunks;
    PutText(jf, "type", f.type);
    PutText(jf, "modified", f.modified);
    j["files"].push_back(jf);
  }
  return j;
}

void WriteFile(const std::filesystem::path& p, kavelo::ByteView data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) Die("cannot write " + p.string());
}

// Key, identifiers and nonces are all fixed here, so a second run gives the same file as long as
// the formats stand. SealCases, in contrast, draws new random ones each time.
void WriteVectors(const std::string& path) {
  Bytes box_key(32);
  // Gives 0xa0, 0xa3, 0xa6 and so on up to 0xa0 + 93 = 0xfd, so no byte wraps around.
  for (size_t i = 0; i < box_key.size(); ++i) box_key[i] = static_cast<uint8_t>(0xa0 + i * 3);
  Bytes file_key = Must(kc::DeriveFileKey(box_key, tc::kFileID), "file key");
  ordered_json v;
  v["about"] = "Known answers of the box formats, written once by crypto_webcrypto_check --write-vectors "
               "after Node's WebCrypto opened them. A change here changes what recipients can read.";
  v["boxKey"] = kavelo::Hex(box_key);
  v["keyText"] = kc::EncodeKey(box_key);
  v["boxId"] = tc::kBoxID;
  v["fileId"] = tc::kFileID;
  v["fileKey"] = kavelo::Hex(file_key);
  v["manifestKey"] = kavelo::Hex(Must(kc::DeriveManifestKey(box_key), "manifest key"));
  v["patternRule"] = "byte i of a pattern plaintext is (i * 31 + 7) mod 256";

  // pattern marks bulk chunks, for which just the length and the fingerprint are written, keeping
  // megabytes of hex out of the file. Index 4294967303 is 2^32 + 7: code that cut it to 32 bits
  // would seal it as chunk 7 and miss the vector.
  struct Chunk {
    int64_t index;
    bool last;
    Bytes plain;
    bool pattern;
  } chunks[] = {
      {0, true, {}, false},
      {0, true, kavelo::ToBytes("a"), false},
      {1, true, kavelo::ToBytes("hello, world\n"), false},
      {4294967303, false, tc::Pattern(40), false},
      {0, false, tc::Pattern(kc::kChunkSize), true},
      {0, true, tc::Pattern(kc::kChunkSize), true},
  };
  v["chunks"] = ordered_json::array();
  for (const auto& c : chunks) {
    Bytes sealed = Must(kc::EncryptChunk(file_key, tc::kFileID, c.index, c.last, c.plain), "chunk");
    ordered_json j;
    j["index"] = c.index;
    j["last"] = c.last;
    if (c.pattern) {
      j["pattern"] = c.plain.size();
    } else {
      j["plaintext"] = kavelo::Hex(c.plain);
      j["sealed"] = kavelo::Hex(sealed);
    }
    j["fingerprint"] = Must(kc::Fingerprint(sealed), "fingerprint");
    v["chunks"].push_back(j);
  }

  // in is what gets encoded and read what a reader decodes from it; they differ where a name holds
  // invalid UTF-8.
  struct Case {
    kc::Manifest in, read;
    std::array<uint8_t, 12> nonce;
  } manifests[] = {
      {tc::FullManifest(), tc::FullManifestAsRead(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {kc::Manifest{}, kc::Manifest{}, {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44}},
  };
  v["manifests"] = ordered_json::array();
  for (const auto& c : manifests) {
    // Marshals and seals in two steps instead of calling EncryptManifest, so that the nonce can be
    // prescribed and the plain text recorded next to the sealed one.
    std::string text = kc::detail::MarshalManifest(c.in);
    ordered_json j;
    j["nonce"] = kavelo::Hex(c.nonce);
    j["manifest"] = ManifestJSON(c.in);
    j["read"] = ManifestJSON(c.read);
    j["text"] = text;
    j["sealed"] = kavelo::Hex(Must(kc::detail::SealManifestText(box_key, tc::kBoxID, text, c.nonce), "manifest"));
    v["manifests"].push_back(j);
  }
  std::ofstream out(path);
  out << v.dump(2) << "\n";
  if (!out) Die("cannot write " + path);
}

// Seals the cases into dir and describes them in dir/index.json.
void SealCases(const std::filesystem::path& dir) {
  Bytes box_key = Must(kc::GenerateBoxKey(), "box key");
  std::string box_id = Must(kavelo::NewID(), "box id");
  ordered_json index;
  index["keyText"] = kc::EncodeKey(box_key);
  index["boxId"] = box_id;

  // Files of 0 bytes, 1 byte, exactly 4 MiB and 4 MiB + 1 (two chunks, the
  // second of 1 byte), and a chunk whose index needs more than 32 bits.
  struct Chunk {
    const char* what;
    int64_t index;
    bool last;
    Bytes plain;
  };
  Bytes random_chunk(kc::kChunkSize);
  // An Err counts as true when it holds an error.
  if (kavelo::Err e = kavelo::RandomBytes(random_chunk)) Die(e.Text());
  std::vector<Chunk> chunks = {
      {"empty file", 0, true, {}},
      {"1-byte file", 0, true, {0x5a}},
      {"4 MiB file", 0, true, random_chunk},
      {"4 MiB + 1, first", 0, false, random_chunk},
      {"4 MiB + 1, second", 1, true, {0xa5}},
      {"index above 32 bits", (int64_t{1} << 32) + 5, false, tc::Pattern(1000)},
  };
  index["chunks"] = ordered_json::array();
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    // Each chunk gets its own file identifier and key, even the two of the 4 MiB + 1 file, so the
    // script can open every entry by itself from its fileId, index and last flag.
    std::string file_id = Must(kavelo::NewID(), "file id");
    Bytes file_key = Must(kc::DeriveFileKey(box_key, file_id), "file key");
    Bytes sealed = Must(kc::EncryptChunk(file_key, file_id, c.index, c.last, c.plain), c.what);
    std::string base = "chunk-" + std::to_string(i);
    WriteFile(dir / (base + ".plain"), c.plain);
    WriteFile(dir / (base + ".sealed"), sealed);
    index["chunks"].push_back({{"what", c.what},
                               {"fileId", file_id},
                               {"index", c.index},
                               {"last", c.last},
                               {"plain", base + ".plain"},
                               {"sealed", base + ".sealed"},
                               {"fingerprint", Must(kc::Fingerprint(sealed), "fingerprint")}});
    kavelo::Wipe(file_key);
  }

  kc::Manifest at_limit;
  // Measures the encoding around the description: the length with a one-letter description, minus
  // that letter. If that were 40, the description would get 1048507 letters. An x needs no
  // escaping, so one letter is one byte and the text comes to 1048547 bytes, which leaves 29 of
  // the 1048576 for what sealing adds.
  const size_t around = kc::detail::MarshalManifest(kc::Manifest{.description = "x"}).size() - 1;
  at_limit.description = std::string(1048547 - around, 'x');
  struct Case {
    const char* what;
    kc::Manifest in, read;
  } manifests[] = {
      {"every field and special text", tc::FullManifest(), tc::FullManifestAsRead()},
      {"no files", kc::Manifest{}, kc::Manifest{}},
      {"exactly 1 MiB sealed", at_limit, at_limit},
  };
  index["manifests"] = ordered_json::array();
  for (size_t i = 0; i < std::size(manifests); ++i) {
    const Case& c = manifests[i];
    // Goes through the public EncryptManifest, so this also covers the path that WriteVectors
    // bypasses.
    Bytes sealed = Must(kc::EncryptManifest(box_key, box_id, c.in), c.what);
    std::string name = "manifest-" + std::to_string(i) + ".sealed";
    WriteFile(dir / name, sealed);
    // The expected value is the manifest as read, so that the script can compare its decoded text
    // without knowing about the replaced bytes.
    index["manifests"].push_back({{"what", c.what}, {"sealed", name}, {"expect", ManifestJSON(c.read)}});
  }
  kavelo::Wipe(box_key);
  std::ofstream out(dir / "index.json");
  out << index.dump(1) << "\n";
  if (!out) Die("cannot write index.json");
}

// Runs the script as NODE SCRIPT DIR VECTORS and returns its exit status, which main passes on as
// its own.
int Run(const char* node, const char* script, const char* vectors, const std::string& dir) {
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    // execl returns only when it fails. The child then leaves with _exit, because exit would run
    // the parent's exit handlers and flush copies of its buffers; 127 is the shell's status for a
    // command that could not be run.
    execl(node, node, script, dir.c_str(), vectors, static_cast<char*>(nullptr));
    std::perror("exec node");
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) Die("waitpid failed");
  // A script killed by a signal has no exit status, so it counts as 1 and cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-vectors") {
    WriteVectors(argv[2]);
    return 0;
  }
  if (argc != 4) Die("usage: crypto_webcrypto_check NODE SCRIPT VECTORS | --write-vectors PATH");
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so templ holds the real
  // directory name afterwards.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavelo-webcrypto-XXXXXX";
  if (!mkdtemp(templ.data())) Die("mkdtemp failed");
  SealCases(templ);
  int rc = Run(argv[1], argv[2], argv[3], templ);
  // With an error_code the removal does not throw, so a failed cleanup leaves the script's result
  // unchanged.
  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
  return rc;
}
