// The pieces of a Microsoft sign-in that need no network: checks of the
// server's Entra settings, the scopes, the PKCE and nonce texts, and the
// form encoding of the authorisation address and the token request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kavelo::auth {

inline constexpr std::string_view kSignInHost = "login.microsoftonline.com";
inline constexpr std::string_view kGraphResource = "https://graph.microsoft.com";

// "openid profile offline_access " followed by scope (the API scope of the
// server, the Graph scopes or the files scope).
std::string openIDScope(std::string_view scope);
// The Graph permissions for profile, app folder and mail.
std::string graphScopes();
// The Graph permission to read SharePoint and OneDrive files.
std::string filesScope();

// The authority as https://login.microsoftonline.com/<tenant>, or nullopt
// when it is anything else (another host, more than one path segment, a
// query, a fragment, user information).
std::optional<std::string> normalAuthority(std::string_view authority);
// 8-4-4-4-12 hexadecimal digits, either case.
bool validGUID(std::string_view text);
// api://<client id>/<scope name of 1 to 64 of A-Z a-z 0-9 _ . ->.
bool ownAPIScope(std::string_view scope, std::string_view client_id);

// Unpadded base64url of n fresh random bytes.
Result<std::string> randomText(size_t n);
// The PKCE S256 challenge of a verifier.
std::string codeChallenge(std::string_view verifier);
// The nonce claim of an ID token's payload; empty on any failure. The
// signature is not checked: the token comes straight from the token
// endpoint over TLS, and only the nonce ties it to this sign-in.
std::string nonceOf(std::string_view id_token);
// Constant-time comparison of two texts (their lengths are not secret).
bool sameText(std::string_view a, std::string_view b);

using Form = std::vector<std::pair<std::string, std::string>>;
// Form-encoded ("a=b&c=d", spaces as +), sorted by name.
std::string encodeForm(Form form);

}  // namespace kavelo::auth
