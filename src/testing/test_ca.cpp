#include "testing/test_ca.h"

#include <arpa/inet.h>

#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kavelo::testing {
namespace {

struct Freer {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Freer>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer>;

Err SSLError(const char* what) { return errors::New(std::string("test-CA: ") + what + " mislukt"); }

bool IsIP(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Freer> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for key, signed by issuer_key; issuer null means self-signed.
Result<X509Ptr> MakeCert(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                         bool is_ca, const std::string& san) {
  X509Ptr cert(X509_new());
  if (!cert) return SSLError("certificaat maken");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return SSLError("serienummer maken");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  bool ok = AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, san);
  }
  if (!ok) return SSLError("extensies zetten");
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return SSLError("ondertekenen");
  return cert;
}

template <class F>
Result<std::string> ToPEM(F write) {
  std::unique_ptr<BIO, Freer> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return SSLError("PEM schrijven");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

struct CA {
  X509Ptr cert;
  KeyPtr key;
  std::string pem;
  Err err;
};

CA& TheCA() {
  static CA* ca = [] {
    auto* c = new CA();  // lives as long as the process
    c->key.reset(EVP_EC_gen("P-256"));
    if (!c->key) {
      c->err = SSLError("sleutel maken");
      return c;
    }
    auto cert = MakeCert("Kavelo test CA", c->key.get(), nullptr, nullptr, true, "");
    if (!cert) {
      c->err = cert.error();
      return c;
    }
    c->cert = std::move(*cert);
    auto pem = ToPEM([&](BIO* b) { return PEM_write_bio_X509(b, c->cert.get()); });
    if (!pem) {
      c->err = pem.error();
      return c;
    }
    c->pem = std::move(*pem);
    return c;
  }();
  return *ca;
}

}  // namespace

const std::string& TestCAPem() { return TheCA().pem; }

Result<TestCertificate> IssueTestCertificate(const std::vector<std::string>& names) {
  CA& ca = TheCA();
  if (ca.err) return ca.err;
  if (names.empty()) return errors::New("test-CA: geen namen voor het certificaat");
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ',';
    san += (IsIP(n) ? "IP:" : "DNS:") + n;
  }
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return SSLError("sleutel maken");
  auto cert = TRY(MakeCert(names.front(), key.get(), ca.cert.get(), ca.key.get(), false, san));
  TestCertificate out;
  out.cert_pem = TRY(ToPEM([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); }));
  out.key_pem = TRY(ToPEM([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }));
  return out;
}

}  // namespace kavelo::testing
