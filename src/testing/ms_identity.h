// A fake of the Microsoft identity platform under login.microsoftonline.com,
// over TLS: the authorisation endpoint (checks the request and redirects to
// the loopback address with a code, or with an error), and the token
// endpoint for the authorisation code grant (checks client, redirect and
// the PKCE verifier, and puts the authorisation request's nonce into the ID
// token) and the refresh token grant. Failures such as interaction_required
// with a claims challenge, invalid_grant or missing consent are scripted.
//
// Browse is the test's browser: it follows the authorisation address as a
// browser would, through the redirect to the program's loopback listener.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/http.h"
#include "testing/test_server.h"

namespace kavelo::testing {

using Params = std::map<std::string, std::string>;

// A scripted failure of the token endpoint.
struct TokenFailure {
  int status = 400;
  std::string error;  // "interaction_required", "invalid_grant", ...
  std::string suberror;
  std::string claims;
  std::vector<int> error_codes;
  std::string raw_body;  // sent as it is when not empty
};

class FakeIdentity {
 public:
  static std::unique_ptr<FakeIdentity> MustStart(std::string tenant, std::string client_id);

  // The authority the server would name ("https://login.microsoftonline.com/<tenant>").
  std::string Authority() const;

  // The next authorisation ends with this error in the redirect
  // ("access_denied"), or with neither code nor error (empty_redirect).
  void FailNextAuthorize(std::string error, bool empty_redirect = false);
  // Query parameters of every authorisation request, in order.
  std::vector<Params> AuthorizeRequests() const;

  // The next token request whose scope contains scope_part fails so.
  void FailNextToken(TokenFailure failure, std::string scope_part = "");
  // Every refresh token issued so far stops working (invalid_grant).
  void RevokeRefreshTokens();
  // Lifetime of the access tokens (default 3600 s).
  void SetLifetime(int64_t seconds);
  // Each token answer waits this long first (to make callers overlap).
  void SetTokenDelay(std::chrono::milliseconds d);
  // Answers the code grant with this nonce instead of the authorised one.
  void SetWrongNonce(bool wrong);
  // Answers without a refresh token.
  void SetOmitRefreshToken(bool omit);

  // Form fields of every token request, in order.
  std::vector<Params> TokenRequests() const;
  // Whether this access token was issued and for a scope containing scope_part.
  bool Issued(const std::string& access_token, const std::string& scope_part) const;

  TestServer& server() { return *server_; }

 private:
  struct Grant {
    std::string challenge, redirect_uri, nonce, scope;
  };

  FakeIdentity() = default;
  void Install();
  void Authorize(const httplib::Request& req, httplib::Response& res);
  void TokenEndpoint(const httplib::Request& req, httplib::Response& res);
  void Issue(httplib::Response& res, const std::string& scope, const std::string& nonce, bool with_id);

  std::string tenant_, client_id_;
  std::unique_ptr<TestServer> server_;
  mutable std::mutex mu_;
  std::optional<std::pair<std::string, bool>> authorize_failure_;
  std::vector<Params> authorize_requests_;
  std::deque<std::pair<std::string, TokenFailure>> token_failures_;
  std::vector<Params> token_requests_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> refresh_tokens_;
  std::map<std::string, std::string> access_tokens_;  // token -> scope
  int64_t lifetime_ = 3600;
  std::chrono::milliseconds delay_{0};
  bool wrong_nonce_ = false;
  bool omit_refresh_ = false;
  int serial_ = 0;
};

// What the browser ended on.
struct BrowseResult {
  int status = 0;
  std::string url;  // after redirects
  std::string body;
  http::Headers headers;
  std::string error;  // set when no answer came
};

// GETs the address and follows redirects, as a browser opening it would.
BrowseResult Browse(http::Client& hc, const std::string& address);

}  // namespace kavelo::testing
