// The signing code against example values computed by others: AWS's own
// presigned-URL example from its Signature Version 4 documentation, and a
// blob SAS computed by the Azure Storage emulator's implementation (azurite
// 3.35.0, generateBlobSASSignature) with the emulator's published account key.
#include "devserver/storage/signing.h"

#include <gtest/gtest.h>

namespace kavelo::devserver::signing {
namespace {

Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

TEST(SigV4, MatchesTheAwsPresignedUrlExample) {
  SigV4Presign p;
  p.method = "GET";
  p.scheme = "https";
  p.host = "examplebucket.s3.amazonaws.com";
  p.path = "/test.txt";
  p.access_key = "AKIAIOSFODNN7EXAMPLE";
  p.secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  p.region = "us-east-1";
  p.now = At("2013-05-24T00:00:00Z");
  p.expires_seconds = 86400;
  EXPECT_EQ(SigV4CanonicalRequest(p),
            "GET\n/test.txt\n"
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2F"
            "aws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host\n"
            "host:examplebucket.s3.amazonaws.com\n\nhost\nUNSIGNED-PAYLOAD");
  EXPECT_EQ(SigV4StringToSign(p),
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "3bfa292879f6447bbcda7001decf97f4a54dc650c8942174ae0a9121cf58ad04");
  EXPECT_EQ(SigV4PresignedURL(p),
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
            "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&"
            "X-Amz-Expires=86400&X-Amz-SignedHeaders=host&"
            "X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, SortsAndEncodesFurtherParameters) {
  SigV4Presign p;
  p.method = "PUT";
  p.scheme = "http";
  p.host = "127.0.0.1:9000";
  p.path = "/bucket/a b/c";
  p.query = {{"uploadId", "x/y="}, {"partNumber", "3"}};
  p.access_key = "K";
  p.secret_key = "S";
  p.region = "us-east-1";
  p.now = At("2026-01-02T03:04:05Z");
  std::string canonical = SigV4CanonicalRequest(p);
  EXPECT_NE(canonical.find("PUT\n/bucket/a%20b/c\nX-Amz-Algorithm="), std::string::npos) << canonical;
  // Upper-case names sort before lower-case ones, as AWS sorts by byte.
  EXPECT_NE(canonical.find("X-Amz-SignedHeaders=host&partNumber=3&uploadId=x%2Fy%3D\n"), std::string::npos)
      << canonical;
  EXPECT_TRUE(SigV4PresignedURL(p).starts_with("http://127.0.0.1:9000/bucket/a%20b/c?X-Amz-Algorithm="));
}

TEST(BlobSAS, MatchesTheEmulatorsSignature) {
  auto key = Base64Decode(
      "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==");
  ASSERT_TRUE(key.has_value());
  BlobSAS s;
  s.account = "devstoreaccount1";
  s.container = "kavelo";
  s.blob = "box/file";
  s.permissions = "w";
  s.expiry = At("2026-01-02T03:04:05Z");
  EXPECT_EQ(BlobSASStringToSign(s),
            "w\n\n2026-01-02T03:04:05Z\n/blob/devstoreaccount1/kavelo/box/file\n\n\n\n2021-08-06\nb\n\n\n\n\n\n\n");
  EXPECT_EQ(BlobSASQuery(s, *key),
            "sv=2021-08-06&se=2026-01-02T03%3A04%3A05Z&sr=b&sp=w&sig=Rf5timoxp5uuIGbv%2Bye6vaWAC60gPtTbLaZHD9Tl6ms%3D");
}

}  // namespace
}  // namespace kavelo::devserver::signing
