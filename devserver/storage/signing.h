// Signed storage addresses, on the program's own crypto module: Azure shared access
// signatures (sas.cpp) and AWS Signature Version 4 presigned URLs
// (sigv4.cpp). Both only compute text; no request is sent here. Keys are
// never logged or put in an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/time.h"

namespace kavelo::devserver::signing {

// Percent-encoding as both services expect: every byte but A-Z a-z 0-9 - _ . ~
// becomes %XX in upper case; "/" stays when keep_slash is set (paths).
std::string UriEncode(std::string_view text, bool keep_slash);

// Raw HMAC-SHA256 of data under key (empty only when the crypto backend fails).
std::string HmacSha256(std::string_view key, std::string_view data);

// ---- Azure Storage -------------------------------------------------------

// The storage service version the signatures are made for (string-to-sign
// of version 2020-12-06 and later).
inline constexpr const char* kAzureVersion = "2021-08-06";

// A service SAS for one blob ("sr=b").
struct BlobSAS {
  std::string account;
  std::string container;
  std::string blob;
  std::string permissions;  // in the service's order, e.g. "w", "r", "rwd"
  Time expiry{};
  std::optional<Time> start;
  std::string protocol;     // "https", "https,http" or empty
};
// The query (without "?"): sv, st, se, sr, sp, spr and sig, values encoded.
std::string BlobSASQuery(const BlobSAS& sas, ByteView account_key);
// The string the signature is computed over, for tests.
std::string BlobSASStringToSign(const BlobSAS& sas);

// An account SAS for the blob service ("ss=b"), for the server's own
// requests on containers.
struct AccountSAS {
  std::string account;
  std::string permissions;     // e.g. "rwdlac"
  std::string resource_types;  // e.g. "sco"
  Time expiry{};
  std::string protocol;
};
std::string AccountSASQuery(const AccountSAS& sas, ByteView account_key);

// ---- AWS Signature Version 4 ----------------------------------------------

struct SigV4Presign {
  std::string method;  // "PUT", "GET", ...
  std::string scheme;  // "http" or "https"
  std::string host;    // as in the Host header, with a port when not the default
  std::string path;    // not encoded, starting with "/" ("/bucket/key")
  std::map<std::string, std::string> query;  // further parameters, not encoded
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string service = "s3";
  Time now{};
  int64_t expires_seconds = 3600;  // 1 to 604800
};
// The whole presigned URL; only "host" is signed and the payload is unsigned,
// so that any client may PUT its body to it.
std::string SigV4PresignedURL(const SigV4Presign& p);
// The canonical request and string to sign, for tests.
std::string SigV4CanonicalRequest(const SigV4Presign& p);
std::string SigV4StringToSign(const SigV4Presign& p);

}  // namespace kavelo::devserver::signing
