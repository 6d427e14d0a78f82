// What the token endpoint answered, and how a failure is classified: the
// caller decides from the kind whether to go offline, sign the user out, or
// ask for an interactive sign-in (carrying Microsoft's claims challenge).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace kavelo::auth {

enum TokenErrorKind : int {
  kTokenOther = 0,        // an unexpected answer
  kTokenTemporary = 1,    // network or a temporary failure
  kTokenGrantInvalid = 2, // the refresh token or code is no longer valid
  kTokenInteraction = 3,  // interaction or consent is required
};

class TokenError : public ErrorNode {
 public:
  TokenError(TokenErrorKind kind, std::string claims, Err cause = {})
      : kind_(kind), claims_(std::move(claims)), cause_(std::move(cause)) {}
  TokenErrorKind kind() const { return kind_; }
  const std::string& claims() const { return claims_; }
  // "auth: token-endpoint weigert (soort 3)"
  std::string Text() const override;
  // The transport failure behind a kind 1, for the log.
  std::vector<Err> Causes() const override;

 private:
  TokenErrorKind kind_;
  std::string claims_;
  Err cause_;
};

Err NewTokenError(TokenErrorKind kind, std::string claims = {}, Err cause = {});

struct TokenAnswer {
  std::string access_token;
  int64_t lifetime = 0;  // seconds
  std::string refresh_token;
  std::string id_token;
};

inline constexpr size_t kTokenBodyLimit = 1 << 20;

// The answer of a token request that got a response; the error always holds
// a TokenError. A body longer than kTokenBodyLimit does not decode.
Result<TokenAnswer> classifyTokenResponse(int status, std::string_view body);

}  // namespace kavelo::auth
