// What Microsoft's sign-in sends back: the token endpoint's answer (status
// and body) and the ID token inside it, plus the Entra authority a box
// server names in its configuration.
//
// Input: the first line is the HTTP status in decimal; the rest is the body.
//
// What must hold: a success is only ever a 2xx with an access token and a
// positive lifetime; every failure is a TokenError of a known kind, and only
// an interaction failure carries Microsoft's claims; a nonce read from an ID
// token survives being put into a token of our own; an authority that is
// accepted is Microsoft's sign-in host with one tenant and normalises to
// itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/entra.h"
#include "auth/token_endpoint.h"
#include "base/bytes.h"
#include "base/json.h"

namespace {

using namespace kavelo;
using namespace kavelo::auth;

// The nonce is what ties an ID token to one sign-in: whatever nonceOf finds
// must be what a token carrying it gives back.
void CheckNonce(std::string_view id_token) {
  std::string nonce = nonceOf(id_token);
  if (nonce.empty()) return;
  json::Value payload = {{"nonce", nonce}};
  std::string token = "eyJhbGciOiJSUzI1NiJ9." + Base64URL(AsBytes(json::Write(payload))) + ".c2ln";
  if (nonceOf(token) != nonce) std::abort();
}

void CheckAuthority(std::string_view text) {
  auto a = normalAuthority(text);
  if (!a) return;
  std::string prefix = "https://" + std::string(kSignInHost) + "/";
  if (!a->starts_with(prefix) || a->size() == prefix.size()) std::abort();
  if (a->find_first_of("/?#", prefix.size()) != std::string::npos) std::abort();
  auto again = normalAuthority(*a);
  if (!again || *again != *a) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view first = input.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  int status = 0;
  for (char c : first.substr(0, 3)) {
    if (c < '0' || c > '9') break;
    status = status * 10 + (c - '0');
  }

  auto r = classifyTokenResponse(status, body);
  if (r) {
    if (status < 200 || status > 299 || r->access_token.empty() || r->lifetime <= 0) std::abort();
    CheckNonce(r->id_token);
  } else {
    auto* te = errors::As<TokenError>(r.error());
    if (te == nullptr || te->kind() < kTokenOther || te->kind() > kTokenInteraction) std::abort();
    if (!te->claims().empty() && te->kind() != kTokenInteraction) std::abort();
    if (status >= 200 && status <= 299 && te->kind() != kTokenOther) std::abort();
  }

  CheckNonce(body);
  CheckAuthority(first);
  CheckAuthority(body.substr(0, body.find('\n')));
  return 0;
}
