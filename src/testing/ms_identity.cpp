/*
 * Plays the sign-in server of the OAuth authorization code flow with PKCE. Authorize checks the
 * request, stores a Grant under a new code and redirects with that code and the state;
 * TokenEndpoint trades the code or a refresh token for new tokens, which Issue makes and records.
 * The Fail and Set methods change what later requests get, and the request lists let tests see
 * what was sent. This state is shared with the server's handlers under mu_. Browse stands apart:
 * it fetches an address as a browser would, following redirects.
 */
#include "testing/ms_identity.h"

#include <thread>

#include <openssl/sha.h>

#include "base/strings.h"
#include "base/bytes.h"
#include "base/json.h"

namespace kavelo::testing {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view s) {
  std::string out;
  // "%2F" gives 2 * 16 + 15 = 47, a slash. A cut or malformed escape such as "%2" or "%zz" is
  // copied as it stands.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string FormEncode(std::string_view s) { return PercentEncode(s); }

// The first value of each field, as the token endpoint reads a form.
Params ParseForm(std::string_view body) {
  Params out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Split at the first '=': "a=b=c" gives a the value "b=c", and a field without '=' gets an
    // empty value.
    size_t eq = pair.find('=');
    std::string key = FormDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : FormDecode(pair.substr(eq + 1));
    out.emplace(key, value);
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

std::string S256(const std::string& verifier) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  return Base64URL(ByteView(d, sizeof d));
}

std::string RandomPart() {
  Bytes b(12);
  // When no random bytes can be had the text is constant; codes and tokens stay unique through the
  // serial number put in front.
  if (RandomBytes(b)) return "fixed";
  return Base64URL(b);
}

void TokenJSON(httplib::Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json::Write(v), "application/json; charset=utf-8");
}

void OAuthError(httplib::Response& res, const std::string& error, const std::string& description) {
  TokenJSON(res, 400, {{"error", error}, {"error_description", description}, {"error_codes", json::Value::array()}});
}

}  // namespace

std::unique_ptr<FakeIdentity> FakeIdentity::MustStart(std::string tenant, std::string client_id) {
  std::unique_ptr<FakeIdentity> id(new FakeIdentity());
  id->tenant_ = std::move(tenant);
  id->client_id_ = std::move(client_id);
  id->server_ = TestServer::MustStart({.tls = true, .host_names = {"login.microsoftonline.com"}});
  // Install builds the routes from tenant_, so it must be set by now.
  id->Install();
  return id;
}

std::string FakeIdentity::Authority() const { return "https://login.microsoftonline.com/" + tenant_; }

void FakeIdentity::Install() {
  std::string base = "/" + tenant_ + "/oauth2/v2.0/";
  server_->Handle("GET", base + "authorize",
                  [this](const httplib::Request& req, httplib::Response& res) { Authorize(req, res); });
  server_->Handle("POST", base + "token",
                  [this](const httplib::Request& req, httplib::Response& res) { TokenEndpoint(req, res); });
}

void FakeIdentity::Authorize(const httplib::Request& req, httplib::Response& res) {
  Params p;
  for (const auto& [k, v] : req.params) p.emplace(k, v);  // first value of each
  auto get = [&](const char* k) { return p.count(k) ? p.at(k) : std::string(); };
  std::lock_guard lock(mu_);
  // Recorded before the check, so AuthorizeRequests shows refused requests too.
  authorize_requests_.push_back(p);

  std::string redirect = get("redirect_uri");
  // 43 is the length of a 32-byte SHA-256 digest in unpadded base64url, the form an S256 challenge
  // has.
  bool ok = get("client_id") == client_id_ && get("response_type") == "code" && get("response_mode") == "query" &&
            get("code_challenge_method") == "S256" && get("code_challenge").size() == 43 &&
            redirect.starts_with("http://localhost:") && !get("state").empty() && !get("nonce").empty() &&
            get("scope").find("openid") != std::string::npos;
  if (!ok) {
    res.status = 400;
    res.set_content("AADSTS900144: the request is not valid", "text/plain");
    return;
  }
  std::string location = redirect + "?";
  // Used up by one request. With empty set, the redirect carries the state and neither code nor
  // error.
  if (authorize_failure_) {
    auto [error, empty] = *authorize_failure_;
    authorize_failure_.reset();
    if (!empty) location += "error=" + FormEncode(error) + "&error_description=denied&";
  } else {
    std::string code = "code-" + std::to_string(++serial_) + "-" + RandomPart();
    codes_[code] = Grant{get("code_challenge"), redirect, get("nonce"), get("scope")};
    location += "code=" + FormEncode(code) + "&";
  }
  location += "state=" + FormEncode(get("state"));
  res.status = 302;
  res.set_header("Location", location);
}

// The caller must hold mu_: this changes the token tables and serial_ without locking.
void FakeIdentity::Issue(httplib::Response& res, const std::string& scope, const std::string& nonce, bool with_id) {
  std::string access = "at-" + std::to_string(++serial_) + "-" + RandomPart();
  std::string refresh = "rt-" + std::to_string(++serial_) + "-" + RandomPart();
  access_tokens_[access] = scope;
  json::Value v = {{"token_type", "Bearer"}, {"scope", scope}, {"expires_in", lifetime_}, {"access_token", access}};
  if (!omit_refresh_) {
    refresh_tokens_.insert(refresh);
    v["refresh_token"] = refresh;
  }
  if (with_id) {
    json::Value claims = {{"aud", client_id_}, {"tid", tenant_}, {"preferred_username", "anna@contoso.nl"}};
    // A refresh grant passes no nonce, so its ID token has no such claim, even with wrong_nonce_
    // set.
    if (!nonce.empty()) claims["nonce"] = wrong_nonce_ ? "another-nonce" : nonce;
    // The third part is a constant, not computed from the first two, so the token suits clients
    // that read the claims without verifying the signature.
    v["id_token"] = Base64URL(AsBytes(R"({"alg":"RS256","typ":"JWT"})")) + "." + Base64URL(AsBytes(json::Write(claims))) +
                    ".c2lnbmF0dXJl";
  }
  TokenJSON(res, 200, v);
}

void FakeIdentity::TokenEndpoint(const httplib::Request& req, httplib::Response& res) {
  Params form = ParseForm(req.body);
  auto get = [&](const char* k) { return form.count(k) ? form.at(k) : std::string(); };
  std::chrono::milliseconds delay;
  {
    // The lock is dropped for the sleep, so other requests and the setters proceed meanwhile. What
    // they change, such as RevokeRefreshTokens clearing the tokens, applies to this request when
    // it goes on.
    std::lock_guard lock(mu_);
    token_requests_.push_back(form);
    delay = delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(mu_);

  if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    OAuthError(res, "invalid_request", "AADSTS900144: form expected");
    return;
  }
  if (get("client_id") != client_id_) {
    OAuthError(res, "invalid_client", "AADSTS700016: unknown application");
    return;
  }
  std::string scope = get("scope");
  // Scripted failures come before the grant is looked at, so a failed exchange leaves its code or
  // refresh token usable for a retry. The first entry whose text occurs in the scope is taken, and
  // removed.
  for (auto it = token_failures_.begin(); it != token_failures_.end(); ++it) {
    if (scope.find(it->first) == std::string::npos) continue;
    // Copied first, because erase destroys the entry.
    TokenFailure f = it->second;
    token_failures_.erase(it);
    // A raw body replaces the built error; of the other members just status still counts.
    if (!f.raw_body.empty()) {
      res.status = f.status;
      res.set_content(f.raw_body, "application/json");
      return;
    }
    json::Value v = {{"error", f.error}, {"error_description", "scripted failure"}};
    json::Value codes = json::Value::array();
    for (int c : f.error_codes) codes.push_back(c);
    v["error_codes"] = codes;
    if (!f.suberror.empty()) v["suberror"] = f.suberror;
    if (!f.claims.empty()) v["claims"] = f.claims;
    TokenJSON(res, f.status, v);
    return;
  }

  std::string grant = get("grant_type");
  if (grant == "authorization_code") {
    auto it = codes_.find(get("code"));
    if (it == codes_.end()) {
      OAuthError(res, "invalid_grant", "AADSTS70008: the code is not valid");
      return;
    }
    Grant g = it->second;
    // Erased before the checks, so a wrong redirect_uri or verifier uses the code up as well.
    codes_.erase(it);  // a code works once
    if (get("redirect_uri") != g.redirect_uri) {
      OAuthError(res, "invalid_grant", "AADSTS50011: redirect_uri differs");
      return;
    }
    // PKCE: the hash of the verifier sent now must equal the challenge sent to Authorize, which
    // ties both requests to one client.
    if (S256(get("code_verifier")) != g.challenge) {
      OAuthError(res, "invalid_grant", "AADSTS501481: the code verifier does not match the challenge");
      return;
    }
    // The scope comes from this request, not from the one stored in the Grant.
    Issue(res, scope, g.nonce, true);
    return;
  }
  if (grant == "refresh_token") {
    // A refresh token isn't used up: the old one keeps working beside the new one until
    // RevokeRefreshTokens.
    if (!refresh_tokens_.count(get("refresh_token"))) {
      OAuthError(res, "invalid_grant", "AADSTS700082: the refresh token has expired");
      return;
    }
    Issue(res, scope, "", true);
    return;
  }
  OAuthError(res, "unsupported_grant_type", "AADSTS70003");
}

void FakeIdentity::FailNextAuthorize(std::string error, bool empty_redirect) {
  std::lock_guard lock(mu_);
  // One slot: a second call before the next authorize request replaces the first.
  authorize_failure_ = std::make_pair(std::move(error), empty_redirect);
}

std::vector<Params> FakeIdentity::AuthorizeRequests() const {
  std::lock_guard lock(mu_);
  return authorize_requests_;
}

void FakeIdentity::FailNextToken(TokenFailure failure, std::string scope_part) {
  std::lock_guard lock(mu_);
  // Failures queue up, and several for one scope are used in the order they were added.
  token_failures_.emplace_back(std::move(scope_part), std::move(failure));
}

void FakeIdentity::RevokeRefreshTokens() {
  std::lock_guard lock(mu_);
  // Access tokens stay recorded, so Issued still knows them.
  refresh_tokens_.clear();
}

void FakeIdentity::SetLifetime(int64_t seconds) {
  std::lock_guard lock(mu_);
  // Changes the expires_in of later answers; the fake itself doesn't expire tokens.
  lifetime_ = seconds;
}

void FakeIdentity::SetTokenDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

void FakeIdentity::SetWrongNonce(bool wrong) {
  std::lock_guard lock(mu_);
  wrong_nonce_ = wrong;
}

void FakeIdentity::SetOmitRefreshToken(bool omit) {
  std::lock_guard lock(mu_);
  omit_refresh_ = omit;
}

std::vector<Params> FakeIdentity::TokenRequests() const {
  std::lock_guard lock(mu_);
  return token_requests_;
}

bool FakeIdentity::Issued(const std::string& access_token, const std::string& scope_part) const {
  std::lock_guard lock(mu_);
  auto it = access_tokens_.find(access_token);
  return it != access_tokens_.end() && it->second.find(scope_part) != std::string::npos;
}

BrowseResult Browse(http::Client& hc, const std::string& address) {
  http::Request req;
  req.method = "GET";
  req.url = address;
  req.headers.Set("Accept", "text/html");
  req.follow_redirects = true;
  auto resp = hc.Do(Context::Background(), req);
  BrowseResult out;
  // On a failed request error is filled and the other members keep their defaults.
  if (!resp) {
    out.error = resp.error().Text();
    return out;
  }
  out.status = resp->status;
  out.url = resp->url;
  out.body = resp->body;
  out.headers = resp->headers;
  return out;
}

}  // namespace kavelo::testing
