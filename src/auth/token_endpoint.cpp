/*
 * Turns the raw HTTP status and body of a token request into either a TokenAnswer or a TokenError.
 * Decode reads the JSON into a Body, classifyTokenResponse weighs that against the status, and
 * NewTokenError wraps the kind so that callers such as Session::renewalError can get it back with
 * errors::As.
 */
#include "auth/token_endpoint.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/json.h"

namespace kavelo::auth {
namespace {

struct Body {
  std::string access_token, refresh_token, id_token, error, suberror, claims;
  int64_t expires_in = 0;
  std::vector<int64_t> error_codes;
};

// Field types are checked: a string where a number belongs (or the other
// way round) makes the whole answer undecodable.
bool Decode(std::string_view text, Body& out) {
  // Checked before parsing, so an oversized answer costs no parse; exactly 1048576 bytes is still
  // accepted.
  if (text.size() > kTokenBodyLimit) return false;
  auto v = json::Parse(text);
  if (!v || !v->is_object()) return false;
  json::ObjectReader r(*v, "token");
  out.access_token = r.OptString("access_token");
  out.expires_in = r.OptInt64("expires_in");
  out.refresh_token = r.OptString("refresh_token");
  out.id_token = r.OptString("id_token");
  out.error = r.OptString("error");
  out.suberror = r.OptString("suberror");
  out.claims = r.OptString("claims");
  if (const json::Value* codes = r.Raw("error_codes"); codes && !codes->is_null()) {
    if (!codes->is_array()) return false;
    for (const auto& c : *codes) {
      auto n = json::ToInt64(c);
      if (!n) return false;
      out.error_codes.push_back(*n);
    }
  }
  return r.ok();
}

}  // namespace

std::string TokenError::Text() const {
  return "auth: token-endpoint weigert (soort " + std::to_string(static_cast<int>(kind_)) + ")";
}

std::vector<Err> TokenError::Causes() const {
  if (cause_) return {cause_};
  return {};
}

Err NewTokenError(TokenErrorKind kind, std::string claims, Err cause) {
  return Err(std::make_shared<TokenError>(kind, std::move(claims), std::move(cause)));
}

Result<TokenAnswer> classifyTokenResponse(int status, std::string_view text) {
  Body b;
  bool decoded = Decode(text, b);
  if (status >= 200 && status <= 299) {
    // A 2xx status is not enough: an empty access token or a lifetime of 0 gives kTokenOther. The
    // refresh and id tokens may be empty.
    if (decoded && !b.access_token.empty() && b.expires_in > 0)
      return TokenAnswer{b.access_token, b.expires_in, b.refresh_token, b.id_token};
    return NewTokenError(kTokenOther);
  }
  // Decided on the status alone, so a 503 with an HTML page counts as temporary whether or not it
  // decoded.
  if (status == 408 || status == 429 || status >= 500) return NewTokenError(kTokenTemporary);
  // Decode fills fields before it may fail. Without this reset, a body with error "invalid_grant"
  // and a malformed error_codes would still be classified as an invalid grant, for which
  // renewalError forgets the session.
  if (!decoded) b = Body{};
  // Either sign is enough. It moves invalid_grant from kTokenGrantInvalid to kTokenInteraction,
  // which also carries the claims.
  bool consent_missing = b.suberror == "consent_required" ||
                         std::find(b.error_codes.begin(), b.error_codes.end(), 65001) != b.error_codes.end();
  if (b.error == "invalid_grant" && !consent_missing) return NewTokenError(kTokenGrantInvalid);
  if (b.error == "interaction_required" || b.error == "consent_required" ||
      (b.error == "invalid_grant" && consent_missing))
    return NewTokenError(kTokenInteraction, b.claims);
  return NewTokenError(kTokenOther);
}

}  // namespace kavelo::auth
