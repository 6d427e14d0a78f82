// The box formats' primitives on Windows: CNG (bcrypt.dll), the system's own
// AES-GCM, SHA-256 and HMAC. The algorithm providers are opened once and
// shared: CNG allows one algorithm handle to be used from many threads, while
// every key and hash object is made per call, so any thread may call these.
#include "crypto/primitives.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "crypto/errors.h"

namespace kavelocrypto::detail {
namespace {

using kavelo::ByteView;
using kavelo::Bytes;
using kavelo::Err;
using kavelo::Result;
namespace errors = kavelo::errors;

constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);

Err CngError(const char* call, NTSTATUS st) {
  return errors::New(fmt::format("cng: {} mislukt (status 0x{:08x})", call, static_cast<uint32_t>(st)));
}

struct Providers {
  BCRYPT_ALG_HANDLE aes_gcm = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE hmac_sha256 = nullptr;
  Err err;
};

// Opened on first use and kept for the life of the process.
const Providers& providers() {
  static const Providers p = [] {
    Providers out;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&out.aes_gcm, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (st < 0) {
      out.err = CngError("AES openen", st);
      return out;
    }
    st = BCryptSetProperty(out.aes_gcm, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_GCM,
                           sizeof(BCRYPT_CHAIN_MODE_GCM), 0);
    if (st < 0) {
      out.err = CngError("GCM kiezen", st);
      return out;
    }
    st = BCryptOpenAlgorithmProvider(&out.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (st < 0) {
      out.err = CngError("SHA-256 openen", st);
      return out;
    }
    st = BCryptOpenAlgorithmProvider(&out.hmac_sha256, BCRYPT_SHA256_ALGORITHM, nullptr,
                                     BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (st < 0) out.err = CngError("HMAC-SHA256 openen", st);
    return out;
  }();
  return p;
}

struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (h) BCryptDestroyKey(h);
  }
};

struct HashHandle {
  BCRYPT_HASH_HANDLE h = nullptr;
  HashHandle() = default;
  HashHandle(HashHandle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  HashHandle& operator=(HashHandle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~HashHandle() {
    if (h) BCryptDestroyHash(h);
  }
};

Err MakeKey(ByteView key, KeyHandle& out) {
  if (key.size() != kKeySize) return ErrInvalidKey;
  const Providers& p = providers();
  if (p.err) return p.err;
  NTSTATUS st = BCryptGenerateSymmetricKey(p.aes_gcm, &out.h, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                           static_cast<ULONG>(key.size()), 0);
  if (st < 0) return CngError("AES-sleutel maken", st);
  return {};
}

// A hash object over alg; secret is the HMAC key (empty for plain SHA-256).
Result<HashHandle> NewHash(bool hmac, ByteView secret) {
  const Providers& p = providers();
  if (p.err) return p.err;
  HashHandle h;
  NTSTATUS st = BCryptCreateHash(hmac ? p.hmac_sha256 : p.sha256, &h.h, nullptr, 0,
                                 const_cast<PUCHAR>(secret.data()), static_cast<ULONG>(secret.size()), 0);
  if (st < 0) return CngError("hash maken", st);
  return h;
}

Err HashData(HashHandle& h, ByteView data) {
  // BCryptHashData takes a ULONG count, so very large inputs go in pieces.
  size_t at = 0;
  do {
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size() - at, 1u << 30));
    NTSTATUS st = BCryptHashData(h.h, const_cast<PUCHAR>(data.data() + at), n, 0);
    if (st < 0) return CngError("hashen", st);
    at += n;
  } while (at < data.size());
  return {};
}

Result<std::array<uint8_t, 32>> FinishHash(HashHandle& h) {
  std::array<uint8_t, 32> digest;
  NTSTATUS st = BCryptFinishHash(h.h, digest.data(), digest.size(), 0);
  if (st < 0) return CngError("hash afronden", st);
  return digest;
}

Result<std::array<uint8_t, 32>> Hmac(ByteView key, ByteView a, ByteView b = {}) {
  auto h = TRY(NewHash(true, key));
  TRY(HashData(h, a));
  if (!b.empty()) TRY(HashData(h, b));
  return FinishHash(h);
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO AuthInfo(ByteView nonce, ByteView aad, uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : const_cast<PUCHAR>(aad.data());
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = kTagSize;
  return info;
}

}  // namespace

Err GcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView in, std::span<uint8_t> out) {
  if (out.size() != in.size() + kTagSize || in.size() > INT_MAX) return ErrInvalidChunk;
  KeyHandle k;
  TRY(MakeKey(key, k));
  auto info = AuthInfo(nonce, aad, out.data() + in.size());
  ULONG written = 0;
  NTSTATUS st = BCryptEncrypt(k.h, const_cast<PUCHAR>(in.data()), static_cast<ULONG>(in.size()), &info, nullptr, 0,
                              out.data(), static_cast<ULONG>(in.size()), &written, 0);
  if (st < 0 || written != in.size()) return errors::Wrap("AES-GCM versleutelen: %w", CngError("BCryptEncrypt", st));
  return {};
}

// CNG can seal a message in several calls (BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG),
// but Wine, where these tests run, gives a wrong tag for chained calls. The
// pieces of a chunk lie one after another in the caller's buffer and nothing
// reads them before Finish, so the pieces are only gathered here and Finish
// seals the whole chunk in place in one call, then takes its digest: the
// same bytes and digest, without relying on chaining.
struct GcmDigestSealer::State {
  Bytes key;
  Bytes nonce;
  Bytes aad;
  std::span<uint8_t> region;  // the pieces received so far, not yet sealed
  ~State() { kavelo::Wipe(key); }
};

GcmDigestSealer::GcmDigestSealer() = default;
GcmDigestSealer::~GcmDigestSealer() = default;
GcmDigestSealer::GcmDigestSealer(GcmDigestSealer&&) noexcept = default;
GcmDigestSealer& GcmDigestSealer::operator=(GcmDigestSealer&&) noexcept = default;

Result<GcmDigestSealer> GcmDigestSealer::Start(ByteView key, ByteView nonce, ByteView aad) {
  if (key.size() != kKeySize) return ErrInvalidKey;
  GcmDigestSealer s;
  s.state_ = std::make_unique<State>();
  s.state_->key.assign(key.begin(), key.end());
  s.state_->nonce.assign(nonce.begin(), nonce.end());
  s.state_->aad.assign(aad.begin(), aad.end());
  return s;
}

Err GcmDigestSealer::Seal(std::span<uint8_t> piece) {
  if (piece.size() > INT_MAX) return ErrInvalidChunk;
  if (piece.empty()) return {};
  State& st = *state_;
  if (st.region.empty()) {
    st.region = piece;
    return {};
  }
  if (st.region.data() + st.region.size() != piece.data() || st.region.size() + piece.size() > INT_MAX)
    return ErrInvalidChunk;  // a chunk's pieces lie one after another
  st.region = std::span<uint8_t>(st.region.data(), st.region.size() + piece.size());
  return {};
}

Result<std::array<uint8_t, 32>> GcmDigestSealer::Finish(std::span<uint8_t> tag) {
  if (tag.size() != kTagSize) return ErrInvalidChunk;
  State& st = *state_;
  KeyHandle k;
  TRY(MakeKey(st.key, k));
  auto info = AuthInfo(st.nonce, st.aad, tag.data());
  ULONG written = 0;
  uint8_t* data = st.region.empty() ? nullptr : st.region.data();
  auto n = static_cast<ULONG>(st.region.size());
  NTSTATUS status = BCryptEncrypt(k.h, data, n, &info, nullptr, 0, data, n, &written, 0);
  if (status < 0 || written != n) return errors::Wrap("AES-GCM versleutelen: %w", CngError("BCryptEncrypt", status));
  auto h = NewHash(false, {});
  if (!h) return errors::Wrap("SHA-256: %w", h.error());
  if (Err e = HashData(*h, st.region)) return errors::Wrap("SHA-256: %w", e);
  if (Err e = HashData(*h, tag)) return errors::Wrap("SHA-256: %w", e);
  st.region = {};
  auto d = FinishHash(*h);
  if (!d) return errors::Wrap("SHA-256: %w", d.error());
  return d;
}

Err GcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed, std::span<uint8_t> out) {
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize || sealed.size() > INT_MAX)
    return ErrDecrypt;
  KeyHandle k;
  TRY(MakeKey(key, k));
  uint8_t tag[kTagSize];
  std::copy(sealed.end() - kTagSize, sealed.end(), tag);
  auto info = AuthInfo(nonce, aad, tag);
  ULONG written = 0;
  NTSTATUS st = BCryptDecrypt(k.h, const_cast<PUCHAR>(sealed.data()), static_cast<ULONG>(out.size()), &info, nullptr,
                              0, out.data(), static_cast<ULONG>(out.size()), &written, 0);
  if (st == kAuthTagMismatch) {
    kavelo::Wipe(out);
    return ErrDecrypt;
  }
  if (st < 0 || written != out.size()) {
    kavelo::Wipe(out);
    return errors::Wrap("AES-GCM ontsleutelen: %w", CngError("BCryptDecrypt", st));
  }
  return {};
}

// HKDF (RFC 5869) with a salt of 32 zero bytes: one extract and, for 32
// bytes of output, one expand block.
Result<Bytes> Hkdf(ByteView ikm, std::string_view info) {
  static const uint8_t kZeroSalt[32] = {};
  auto prk = Hmac(kZeroSalt, ikm);
  if (!prk) return errors::Wrap("sleutel afleiden: %w", prk.error());
  const uint8_t counter = 1;
  Bytes input(info.begin(), info.end());
  input.push_back(counter);
  auto okm = Hmac(*prk, input);
  kavelo::Wipe(*prk);
  if (!okm) return errors::Wrap("sleutel afleiden: %w", okm.error());
  Bytes out(okm->begin(), okm->end());
  kavelo::Wipe(*okm);
  return out;
}

Result<std::array<uint8_t, 32>> Sha256(ByteView data) {
  auto h = NewHash(false, {});
  if (!h) return errors::Wrap("SHA-256: %w", h.error());
  if (Err e = HashData(*h, data)) return errors::Wrap("SHA-256: %w", e);
  auto d = FinishHash(*h);
  if (!d) return errors::Wrap("SHA-256: %w", d.error());
  return d;
}

Result<std::array<uint8_t, 32>> HmacSha256(ByteView key, ByteView data) {
  auto mac = Hmac(key, data);
  if (!mac) return errors::Wrap("HMAC-SHA256: %w", mac.error());
  return mac;
}

}  // namespace kavelocrypto::detail
