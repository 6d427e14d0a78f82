// AWS Signature Version 4 in its query-string form: the signature covers the
// method, the path, every query parameter and the Host header, and the
// payload is "UNSIGNED-PAYLOAD", so that the address alone grants the one
// request it was made for until it expires.
#include <fmt/format.h>

#include "crypto/hash.h"
#include "devserver/storage/signing.h"

namespace kavelo::devserver::signing {

namespace {

std::string Hex(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto digest = kavelocrypto::Sha256(AsBytes(data));
  // Only a broken crypto backend fails here; the signature is then wrong
  // and refused, never a valid one.
  if (!digest) return "";
  return Hex(AsText(*digest));
}

// "20130524T000000Z" and "20130524".
std::string AmzDate(Time t) {
  std::string s = FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::string out;
  for (char c : s)
    if (c != '-' && c != ':') out.push_back(c);
  return out;
}

std::string Scope(const SigV4Presign& p) {
  return fmt::format("{}/{}/{}/aws4_request", AmzDate(p.now).substr(0, 8), p.region, p.service);
}

// Every parameter but the signature, sorted by name (std::map), encoded.
std::string CanonicalQuery(const SigV4Presign& p) {
  std::map<std::string, std::string> q = p.query;
  q["X-Amz-Algorithm"] = "AWS4-HMAC-SHA256";
  q["X-Amz-Credential"] = p.access_key + "/" + Scope(p);
  q["X-Amz-Date"] = AmzDate(p.now);
  q["X-Amz-Expires"] = std::to_string(p.expires_seconds);
  q["X-Amz-SignedHeaders"] = "host";
  std::map<std::string, std::string> encoded;
  for (const auto& [k, v] : q) encoded[UriEncode(k, false)] = UriEncode(v, false);
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

}  // namespace

std::string SigV4CanonicalRequest(const SigV4Presign& p) {
  return fmt::format("{}\n{}\n{}\nhost:{}\n\nhost\nUNSIGNED-PAYLOAD", p.method, UriEncode(p.path, true),
                     CanonicalQuery(p), p.host);
}

std::string SigV4StringToSign(const SigV4Presign& p) {
  return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", AmzDate(p.now), Scope(p), Sha256Hex(SigV4CanonicalRequest(p)));
}

std::string SigV4PresignedURL(const SigV4Presign& p) {
  std::string key = HmacSha256("AWS4" + p.secret_key, AmzDate(p.now).substr(0, 8));
  key = HmacSha256(key, p.region);
  key = HmacSha256(key, p.service);
  key = HmacSha256(key, "aws4_request");
  std::string signature = Hex(HmacSha256(key, SigV4StringToSign(p)));
  return fmt::format("{}://{}{}?{}&X-Amz-Signature={}", p.scheme, p.host, UriEncode(p.path, true), CanonicalQuery(p),
                     signature);
}

}  // namespace kavelo::devserver::signing
