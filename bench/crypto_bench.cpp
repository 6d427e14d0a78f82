// Sealing and fingerprinting a 4 MiB chunk, beside OpenSSL's own AES-256-GCM
// and SHA-256 doing the same work with the same EVP calls in a bare loop:
// the ratios show what the box format costs on top of the cipher.
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "crypto/kavelocrypto.h"

namespace {

namespace kc = kavelocrypto;
using kavelo::Bytes;

constexpr std::string_view kFileID = "3f2a9c1e-7b4d-4e8a-9c2b-5d6e7f8a9b0c";

// Built once, on first use, and then only read, so the threaded benchmarks can share it. The bytes
// run 7, 38, 69 and so on, wrapping at 256: byte 8 is 255 and byte 9 is 30.
const Bytes& Plaintext() {
  static const Bytes p = [] {
    Bytes b(kc::kChunkSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
  }();
  return p;
}

// The same fixed input each time, so every benchmark that encrypts works with the same key; they
// call this before their timed loop.
Bytes FileKey() { return *kc::DeriveFileKey(Bytes(32, 0x42), kFileID); }

void BM_EncryptChunk(benchmark::State& state) {
  Bytes key = FileKey();
  const Bytes& plain = Plaintext();
  // Allocated once, outside the loop, with room for the largest sealed chunk, so that allocation
  // stays out of the measurement.
  Bytes out(kc::kMaxSealedChunkSize);
  int64_t index = 0;
  for (auto _ : state) {
    auto n = kc::EncryptChunkInto(key, kFileID, index++, false, plain, out);
    if (!n) state.SkipWithError(n.error().Text().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Counts plaintext bytes, not the longer sealed output, as the OpenSSL baseline does; otherwise
  // the ratio would compare different amounts.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_EncryptChunk);

// EncryptChunk with a fresh buffer for every chunk, as the plain interface gives it.
void BM_EncryptChunkFresh(benchmark::State& state) {
  Bytes key = FileKey();
  const Bytes& plain = Plaintext();
  int64_t index = 0;
  for (auto _ : state) {
    // The result lives for one iteration, so releasing its buffer is timed along with the sealing.
    auto sealed = kc::EncryptChunk(key, kFileID, index++, false, plain);
    if (!sealed) state.SkipWithError(sealed.error().Text().c_str());
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_EncryptChunkFresh);

// The baseline: one context per chunk, key and nonce, 61 bytes of
// additional data, the chunk, the tag; into a buffer allocated once.
void BM_OpenSSLAes256Gcm(benchmark::State& state) {
  Bytes key = FileKey();
  const Bytes& plain = Plaintext();
  Bytes out(kc::kMaxSealedChunkSize);
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, 61> aad{};
  // The identifier is 36 characters long and fills bytes 16 to 51; the 16 bytes before it and the
  // 9 after it stay zero.
  std::memcpy(aad.data() + 16, kFileID.data(), kFileID.size());
  uint64_t index = 0;
  for (auto _ : state) {
    // The first 4 bytes stay zero and the counter fills the other 8, so no nonce repeats within
    // the loop, as GCM requires under one key.
    std::memcpy(nonce.data() + 4, &index, 8);
    ++index;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. An update without an output buffer takes in additional data, which must come
    // before the plaintext. The tag exists only after the final call and goes straight behind the
    // ciphertext, which in GCM is as long as the plaintext. The chain stops at the first call that
    // fails.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) == 1;
    // Outside the chain, so the context is released after a failed step too. Creating and freeing
    // it is part of the measured time.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) state.SkipWithError("openssl");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_OpenSSLAes256Gcm);

void BM_Fingerprint(benchmark::State& state) {
  // The plaintext pattern stands in for a sealed chunk here and in BM_OpenSSLSha256: both hash the
  // same kChunkSize bytes, without a tag.
  const Bytes& sealed = Plaintext();
  for (auto _ : state) {
    auto fp = kc::Fingerprint(sealed);
    if (!fp) state.SkipWithError(fp.error().Text().c_str());
    benchmark::DoNotOptimize(fp->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sealed.size()));
}
BENCHMARK(BM_Fingerprint);

void BM_OpenSSLSha256(benchmark::State& state) {
  const Bytes& sealed = Plaintext();
  std::array<uint8_t, 32> digest;
  for (auto _ : state) {
    unsigned int len = 0;
    // The one-shot call sets up and releases its own digest context on every iteration; the 32
    // bytes of digest are exactly what SHA-256 writes.
    if (EVP_Digest(sealed.data(), sealed.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1)
      state.SkipWithError("openssl");
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sealed.size()));
}
BENCHMARK(BM_OpenSSLSha256);

// Sealing in place and fingerprinting in one pass, beside the two steps
// one after the other on the same buffer; ten threads at once, as the queue
// seals, so that the memory traffic the one pass saves shows.
void BM_SealChunkInto(benchmark::State& state) {
  Bytes key = FileKey();
  // Each thread runs this function with its own key, buffer and index; only the plaintext is
  // shared.
  Bytes buf(kc::kMaxSealedChunkSize);
  int64_t index = 0;
  for (auto _ : state) {
    // The previous iteration overwrote the buffer with its sealed form, so the plaintext has to be
    // put back. BM_SealThenFingerprint makes the same copy, so it weighs on both sides of the
    // ratio.
    std::memcpy(buf.data(), Plaintext().data(), kc::kChunkSize);
    // Input and output start at the same address; the output view is the whole buffer, which
    // leaves room for what sealing adds.
    auto sealed = kc::SealChunkInto(key, kFileID, index++, false, kavelo::ByteView(buf).first(kc::kChunkSize), buf);
    if (!sealed) state.SkipWithError(sealed.error().Text().c_str());
    benchmark::DoNotOptimize(sealed->fingerprint.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kc::kChunkSize));
}
// With real time the rate is the bytes of all ten threads over the elapsed time, not over CPU
// time.
BENCHMARK(BM_SealChunkInto)->Threads(10)->UseRealTime();

void BM_SealThenFingerprint(benchmark::State& state) {
  Bytes key = FileKey();
  Bytes buf(kc::kMaxSealedChunkSize);
  int64_t index = 0;
  for (auto _ : state) {
    std::memcpy(buf.data(), Plaintext().data(), kc::kChunkSize);
    auto n = kc::EncryptChunkInto(key, kFileID, index++, false, kavelo::ByteView(buf).first(kc::kChunkSize), buf);
    if (!n) state.SkipWithError(n.error().Text().c_str());
    // Hashes only the length that sealing returned, not the whole buffer.
    auto fp = kc::Fingerprint(kavelo::ByteView(buf).first(*n));
    if (!fp) state.SkipWithError(fp.error().Text().c_str());
    benchmark::DoNotOptimize(fp->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kc::kChunkSize));
}
// Threads and clock must stay the same as for BM_SealChunkInto, or their ratio loses its meaning.
BENCHMARK(BM_SealThenFingerprint)->Threads(10)->UseRealTime();

// These run before main. The benchmark names are plain strings that the compiler does not check: a
// misspelt one shows up as "no measurement" and exit status 1.
KAVELO_BENCH_THROUGHPUT("encrypt_chunk", "BM_EncryptChunk");
KAVELO_BENCH_THROUGHPUT("encrypt_chunk_fresh", "BM_EncryptChunkFresh");
KAVELO_BENCH_THROUGHPUT("openssl_aes_256_gcm", "BM_OpenSSLAes256Gcm");
// Above 1 means the subject is faster: 900 MB/s against a baseline of 1000 MB/s prints 0.900.
KAVELO_BENCH_RATIO("encrypt_chunk_vs_openssl", "BM_EncryptChunk", "BM_OpenSSLAes256Gcm");
KAVELO_BENCH_RATIO("encrypt_chunk_fresh_vs_openssl", "BM_EncryptChunkFresh", "BM_OpenSSLAes256Gcm");
KAVELO_BENCH_THROUGHPUT("fingerprint", "BM_Fingerprint");
KAVELO_BENCH_THROUGHPUT("openssl_sha256", "BM_OpenSSLSha256");
KAVELO_BENCH_RATIO("fingerprint_vs_openssl", "BM_Fingerprint", "BM_OpenSSLSha256");
KAVELO_BENCH_RATIO("seal_and_fingerprint_vs_apart", "BM_SealChunkInto", "BM_SealThenFingerprint");

}  // namespace
