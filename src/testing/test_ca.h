// A certificate authority that exists only inside one test process. It is
// made at first use (an EC P-256 key, valid for a day) and signs server
// certificates for whatever names a test needs, so that local TLS servers
// can stand in for real hosts (login.microsoftonline.com, graph.microsoft.com,
// a SharePoint tenant) and the real HTTP client checks them as it would the
// real ones, trusting only this CA besides the system's.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kavelo::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8, unencrypted
};

// PEM text of the test CA's certificate (give it to http::CurlOptions::extra_ca_pem).
const std::string& TestCAPem();

// A server certificate signed by the test CA. Each name becomes a subject
// alternative name: an IP address ("127.0.0.1", "::1") as an IP entry,
// anything else as a DNS entry ("*.sharepoint.com" works too).
Result<TestCertificate> IssueTestCertificate(const std::vector<std::string>& names);

}  // namespace kavelo::testing
