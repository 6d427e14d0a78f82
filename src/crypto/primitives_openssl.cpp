/*
 * Seals and opens data with AES-256-GCM, derives keys with HKDF and computes SHA-256 and
 * HMAC-SHA256 through OpenSSL, turning library failures into error values. Sealing and opening
 * share one path: SetUp loads key and nonce, AddAAD feeds the additional data, then the text goes
 * through and the tag is written or checked last, an order that GCM demands. Sealed data is the
 * ciphertext followed by the tag. GcmDigestSealer does the same work in pieces while hashing its
 * own output; it needs Start first, then Seal for the pieces in order, then Finish once.
 */
#include "crypto/primitives.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "crypto/errors.h"

namespace kavelocrypto::detail {
namespace {

using kavelo::ByteView;
using kavelo::Bytes;
using kavelo::Err;
using kavelo::Result;
namespace errors = kavelo::errors;

// The oldest entry of OpenSSL's (thread-local) error queue as an error
// value; the queue is emptied so that nothing stale is read by a later call.
Err OpenSSLError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return errors::New("openssl: onbekende fout");
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return errors::New(std::string("openssl: ") + text);
}

// Lets the context be released on each early return, including the error paths of SetUp.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Makes an AES-256-GCM context with key and nonce, for sealing (encrypt)
// or opening.
Result<CipherCtx> SetUp(ByteView key, ByteView nonce, bool encrypt) {
  // OpenSSL gets the key as a bare pointer and reads the cipher's full key length from it, so a
  // shorter span must be turned away here.
  if (key.size() != kKeySize) return ErrInvalidKey;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The first init chooses the cipher without key or nonce, because the nonce length can be set
  // only on a context that has a cipher, and has to be set before the nonce itself is read.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1)
    return errors::Wrap("AES opzetten: %w", OpenSSLError());
  // 12 bytes is GCM's default nonce length; it is set anyway so that the
  // format does not hang on a library default.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) != 1)
    return errors::Wrap("GCM opzetten: %w", OpenSSLError());
  return ctx;
}

// Feeds the additional data; it has no output.
bool AddAAD(EVP_CIPHER_CTX* ctx, ByteView aad) {
  // Empty additional data gives the same tag as none at all, so the call can be skipped. Otherwise
  // the null output pointer is what tells OpenSSL that the bytes are additional data and not text.
  if (aad.empty()) return true;
  int n = 0;
  return EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

Err GcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView in, std::span<uint8_t> out) {
  // The output has to fit ciphertext plus tag exactly. The INT_MAX bound must hold before the cast
  // below, since OpenSSL takes lengths as int.
  if (out.size() != in.size() + kTagSize || in.size() > INT_MAX) return ErrInvalidChunk;
  auto ctx = SetUp(key, nonce, true);
  if (!ctx) return ctx.error();
  int n = 0;
  int tail = 0;
  // The tag exists only after the final call, so the order is fixed. For empty input the update is
  // skipped and n stays 0. GCM adds no padding, so n + tail must equal the input size; that also
  // places the tag directly behind the ciphertext.
  if (!AddAAD(ctx->get(), aad) ||
      (!in.empty() && EVP_EncryptUpdate(ctx->get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx->get(), out.data() + n, &tail) != 1 ||
      static_cast<size_t>(n + tail) != in.size() ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + in.size()) != 1)
    return errors::Wrap("AES-GCM versleutelen: %w", OpenSSLError());
  return {};
}

// Cipher and hash advance together: the hash has seen exactly the ciphertext that the cipher has
// produced so far.
struct GcmDigestSealer::State {
  CipherCtx cipher;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{nullptr, EVP_MD_CTX_free};
};

// These are defaulted below State because destroying or replacing the pointer needs the complete
// type. A moved-from sealer has no state, so Seal and Finish may not be called on it.
GcmDigestSealer::GcmDigestSealer() = default;
GcmDigestSealer::~GcmDigestSealer() = default;
GcmDigestSealer::GcmDigestSealer(GcmDigestSealer&&) noexcept = default;
GcmDigestSealer& GcmDigestSealer::operator=(GcmDigestSealer&&) noexcept = default;

// Takes the additional data at once, since GCM accepts none after the first text byte.
Result<GcmDigestSealer> GcmDigestSealer::Start(ByteView key, ByteView nonce, ByteView aad) {
  GcmDigestSealer s;
  s.state_ = std::make_unique<State>();
  auto ctx = SetUp(key, nonce, true);
  if (!ctx) return ctx.error();
  s.state_->cipher = std::move(*ctx);
  s.state_->md.reset(EVP_MD_CTX_new());
  if (!s.state_->md || EVP_DigestInit_ex(s.state_->md.get(), EVP_sha256(), nullptr) != 1)
    return errors::Wrap("SHA-256: %w", OpenSSLError());
  if (!AddAAD(s.state_->cipher.get(), aad)) return errors::Wrap("AES-GCM versleutelen: %w", OpenSSLError());
  return s;
}

// Encrypts in place: the plaintext in piece is overwritten by its ciphertext, and the hash is
// updated afterwards so that it covers the ciphertext. Piece borders leave no trace: sealing 10
// and then 20 bytes gives the same stream as sealing 30 at once.
Err GcmDigestSealer::Seal(std::span<uint8_t> piece) {
  if (piece.size() > INT_MAX) return ErrInvalidChunk;
  if (piece.empty()) return {};
  int written = 0;
  if (EVP_EncryptUpdate(state_->cipher.get(), piece.data(), &written, piece.data(), static_cast<int>(piece.size())) !=
          1 ||
      static_cast<size_t>(written) != piece.size())
    return errors::Wrap("AES-GCM versleutelen: %w", OpenSSLError());
  if (EVP_DigestUpdate(state_->md.get(), piece.data(), piece.size()) != 1)
    return errors::Wrap("SHA-256: %w", OpenSSLError());
  return {};
}

// The digest covers all ciphertext and then the tag, so it equals Sha256 over what GcmSeal writes
// for the same input. It ends both contexts, so nothing can be sealed afterwards.
Result<std::array<uint8_t, 32>> GcmDigestSealer::Finish(std::span<uint8_t> tag) {
  if (tag.size() != kTagSize) return ErrInvalidChunk;
  int tail = 0;
  // The final call wants an output pointer but GCM writes nothing there; tail is checked for that,
  // and the tag then fills the same buffer.
  if (EVP_EncryptFinal_ex(state_->cipher.get(), tag.data(), &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(state_->cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
    return errors::Wrap("AES-GCM versleutelen: %w", OpenSSLError());
  std::array<uint8_t, 32> digest;
  unsigned int len = 0;
  if (EVP_DigestUpdate(state_->md.get(), tag.data(), kTagSize) != 1 ||
      EVP_DigestFinal_ex(state_->md.get(), digest.data(), &len) != 1 || len != digest.size())
    return errors::Wrap("SHA-256: %w", OpenSSLError());
  return digest;
}

Err GcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed, std::span<uint8_t> out) {
  // The lower bound is tested first, because the subtraction after it would wrap around for input
  // shorter than a tag.
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize || sealed.size() > INT_MAX)
    return ErrDecrypt;
  auto ctx = SetUp(key, nonce, false);
  if (!ctx) return ctx.error();
  ByteView body = sealed.first(out.size());
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  uint8_t tag[kTagSize];
  std::copy(sealed.end() - kTagSize, sealed.end(), tag);
  int n = 0;
  // Decrypted bytes land in out before the tag has been checked, so a caller may use them only
  // once this function returns without an error.
  if (!AddAAD(ctx->get(), aad) ||
      (!body.empty() && EVP_DecryptUpdate(ctx->get(), out.data(), &n, body.data(), static_cast<int>(body.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1)
    return errors::Wrap("AES-GCM ontsleutelen: %w", OpenSSLError());
  int tail = 0;
  // This call compares the tags. On a mismatch the unauthenticated plaintext is wiped and the
  // queue emptied, so a later failure does not report this one; the caller learns just ErrDecrypt.
  if (EVP_DecryptFinal_ex(ctx->get(), out.data() + n, &tail) != 1) {
    ERR_clear_error();
    kavelo::Wipe(out);
    return ErrDecrypt;
  }
  return {};
}

// Stretches ikm to a key of kKeySize bytes. No mode is set, so HKDF runs both extract and expand.
// info separates the keys: the same ikm with another info gives an unrelated key.
Result<Bytes> Hkdf(ByteView ikm, std::string_view info) {
  static const uint8_t kZeroSalt[32] = {};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return errors::Wrap("sleutel afleiden: %w", OpenSSLError());
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference, so the fetched algorithm can be released before the
  // result is even checked.
  EVP_KDF_free(kdf);
  if (!kctx) return errors::Wrap("sleutel afleiden: %w", OpenSSLError());
  char digest[] = "SHA256";
  // The parameters point at the caller's bytes and at digest instead of copying them, so these
  // must live until the derive call. The length 0 for the digest name makes OpenSSL measure the
  // string.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(kZeroSalt), sizeof kZeroSalt),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(kKeySize);
  int ok = EVP_KDF_derive(kctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(kctx);
  if (ok != 1) {
    kavelo::Wipe(out);
    return errors::Wrap("sleutel afleiden: %w", OpenSSLError());
  }
  return out;
}

Result<std::array<uint8_t, 32>> Sha256(ByteView data) {
  std::array<uint8_t, 32> digest;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len != digest.size())
    return errors::Wrap("SHA-256: %w", OpenSSLError());
  return digest;
}

Result<std::array<uint8_t, 32>> HmacSha256(ByteView key, ByteView data) {
  std::array<uint8_t, 32> mac;
  unsigned int len = 0;
  // HMAC() takes a null data pointer for empty input only with a length of 0.
  static const uint8_t kNone = 0;
  // An empty view may carry a null pointer, so a dummy byte's address is passed instead; with
  // length 0 that byte is not read.
  if (!HMAC(EVP_sha256(), key.empty() ? &kNone : key.data(), static_cast<int>(key.size()),
            data.empty() ? &kNone : data.data(), data.size(), mac.data(), &len) ||
      len != mac.size())
    return errors::Wrap("HMAC-SHA256: %w", OpenSSLError());
  return mac;
}

}  // namespace kavelocrypto::detail
