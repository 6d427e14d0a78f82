// Azure shared access signatures: HMAC-SHA256 under the account key over the
// string-to-sign of the storage service version in kAzureVersion, put in the
// query in base64.
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "crypto/hash.h"
#include "devserver/storage/signing.h"

namespace kavelo::devserver::signing {

std::string UriEncode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~' || (keep_slash && c == '/');
    if (plain) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  auto mac = kavelocrypto::HmacSha256(AsBytes(key), AsBytes(data));
  // Only a broken crypto backend fails here; an empty signature is then
  // refused by storage, never taken for a valid one.
  if (!mac) return "";
  return std::string(AsText(*mac));
}

namespace {

// Seconds, no fraction: what the services expect in st and se.
std::string SasTime(Time t) { return FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t)); }

std::string Sign(ByteView key, std::string_view to_sign) {
  std::string mac = HmacSha256(AsText(key), to_sign);
  return Base64(AsBytes(mac));
}

}  // namespace

std::string BlobSASStringToSign(const BlobSAS& s) {
  // signedPermissions, signedStart, signedExpiry, canonicalizedResource,
  // signedIdentifier, signedIP, signedProtocol, signedVersion,
  // signedResource, signedSnapshotTime, signedEncryptionScope, and the five
  // response header overrides (rscc, rscd, rsce, rscl, rsct).
  std::vector<std::string> fields = {
      s.permissions,
      s.start ? SasTime(*s.start) : "",
      SasTime(s.expiry),
      fmt::format("/blob/{}/{}/{}", s.account, s.container, s.blob),
      "",
      "",
      s.protocol,
      kAzureVersion,
      "b",
      "",
      "",
      "", "", "", "", ""};
  return fmt::format("{}", fmt::join(fields, "\n"));
}

std::string BlobSASQuery(const BlobSAS& s, ByteView account_key) {
  std::string q = fmt::format("sv={}", kAzureVersion);
  if (s.start) q += "&st=" + UriEncode(SasTime(*s.start), false);
  q += "&se=" + UriEncode(SasTime(s.expiry), false);
  q += "&sr=b&sp=" + UriEncode(s.permissions, false);
  if (!s.protocol.empty()) q += "&spr=" + UriEncode(s.protocol, false);
  q += "&sig=" + UriEncode(Sign(account_key, BlobSASStringToSign(s)), false);
  return q;
}

std::string AccountSASQuery(const AccountSAS& s, ByteView account_key) {
  // accountname, signedPermissions, signedService, signedResourceType,
  // signedStart, signedExpiry, signedIP, signedProtocol, signedVersion,
  // signedEncryptionScope, each followed by a newline.
  std::string to_sign = fmt::format("{}\n{}\nb\n{}\n\n{}\n\n{}\n{}\n\n", s.account, s.permissions,
                                    s.resource_types, SasTime(s.expiry), s.protocol, kAzureVersion);
  std::string q = fmt::format("sv={}&ss=b&srt={}&sp={}&se={}", kAzureVersion, UriEncode(s.resource_types, false),
                              UriEncode(s.permissions, false), UriEncode(SasTime(s.expiry), false));
  if (!s.protocol.empty()) q += "&spr=" + UriEncode(s.protocol, false);
  q += "&sig=" + UriEncode(Sign(account_key, to_sign), false);
  return q;
}

}  // namespace kavelo::devserver::signing
