/*
 * Checks and normalises the settings of a sign-in and builds its random, hashed and encoded texts,
 * all in memory. The functions share no state and depend on no order of calls. A refusal shows in
 * the return value: nullopt or false from the checks, an empty string from the challenge and nonce
 * functions, an error from the random source. A path is percent-decoded for checking and encoded
 * again for the result.
 */
#include "auth/entra.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "base/bytes.h"
#include "base/json.h"
#include "crypto/hash.h"

namespace kavelo::auth {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path; nullopt for a malformed escape.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow: in "%2", i is 0 and the size 2, so 0 + 2 >= 2 refuses it before s[i
    // + 2] is read out of range.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The digits are then skipped, so a decoded "%" does
    // not start another escape.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Path escaping keeps the sub-delimiters a path segment may hold; form
// escaping writes a space as "+".
std::string Escape(std::string_view s, bool form) { return PercentEncode(s, form ? "" : "$&+,:;=@", form); }

}  // namespace

std::string openIDScope(std::string_view scope) {
  return "openid profile offline_access " + std::string(scope);
}

std::string graphScopes() {
  std::string g(kGraphResource);
  return g + "/User.Read " + g + "/Files.ReadWrite.AppFolder " + g + "/Mail.Send";
}

std::string filesScope() { return std::string(kGraphResource) + "/Files.Read.All"; }

std::optional<std::string> normalAuthority(std::string_view a) {
  // With a signed char, bytes from 0x80 up would compare as negative and be refused as control
  // characters.
  for (unsigned char c : a)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  constexpr std::string_view kScheme = "https://";
  if (a.size() < kScheme.size() || ToLower(a.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  std::string_view rest = a.substr(kScheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (ToLower(host) != kSignInHost) return std::nullopt;  // also refuses user information and ports
  std::string_view raw_path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // Decoding comes before the segment checks, so "a%2Fb" is seen as two segments and "%2e%2e" as
  // dots. Without a slash the raw path is empty, which the check of p refuses.
  auto path = Unescape(raw_path);
  if (!path) return std::nullopt;
  std::string_view p = *path;
  while (p.starts_with('/')) p.remove_prefix(1);
  while (p.ends_with('/')) p.remove_suffix(1);
  if (p.empty() || p.find('/') != std::string_view::npos || p.find("..") != std::string_view::npos)
    return std::nullopt;
  // The constant host and the re-encoded segment give one spelling: "a%20b" becomes "a b" and then
  // "a%20b" again.
  return "https://" + std::string(kSignInHost) + "/" + Escape(p, false);
}

bool validGUID(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !IsHex(t[i])) return false;
  }
  return true;
}

bool ownAPIScope(std::string_view scope, std::string_view client_id) {
  constexpr std::string_view kPrefix = "api://";
  if (!scope.starts_with(kPrefix)) return false;
  std::string_view rest = scope.substr(kPrefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  if (ToLower(rest.substr(0, slash)) != ToLower(client_id)) return false;
  std::string_view name = rest.substr(slash + 1);
  if (name.empty() || name.size() > 64) return false;
  // The slash is not in the set, so a second one, as in "a/b", fails here although the search
  // above stopped at the first.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

Result<std::string> randomText(size_t n) {
  Bytes b(n);
  TRY(RandomBytes(b));
  std::string out = Base64URL(b);
  Wipe(b);
  return out;
}

std::string codeChallenge(std::string_view verifier) {
  // SHA-256 of a text in memory cannot fail short of the backend failing to
  // load; the empty challenge then fails the sign-in at the server.
  auto digest = kavelocrypto::Sha256(AsBytes(verifier));
  if (!digest) return {};
  return Base64URL(*digest);
}

std::string nonceOf(std::string_view id_token) {
  size_t a = id_token.find('.');
  if (a == std::string_view::npos) return {};
  size_t b = id_token.find('.', a + 1);
  // Exactly two dots are accepted, so a text of two or four parts gives the empty result.
  if (b == std::string_view::npos || id_token.find('.', b + 1) != std::string_view::npos) return {};
  std::string_view payload = id_token.substr(a + 1, b - a - 1);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto decoded = Base64URLDecode(payload);
  if (!decoded) return {};
  auto v = json::Parse(AsText(*decoded));
  if (!v || !v->is_object()) return {};
  auto it = v->find("nonce");
  // The type is tested before the conversion: a nonce of 5 counts as absent.
  if (it == v->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool sameText(std::string_view a, std::string_view b) {
  return kavelocrypto::ConstantTimeEqual(AsBytes(a), AsBytes(b));
}

std::string encodeForm(Form form) {
  // Stable, so fields of the same name keep the caller's order. The list is a by-value copy, so
  // the caller's own stays unsorted.
  std::stable_sort(form.begin(), form.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string out;
  for (const auto& [k, v] : form) {
    // After the first pair, out holds at least its "=", so the separator is right even when that
    // pair is empty.
    if (!out.empty()) out += '&';
    out += Escape(k, true);
    out += '=';
    out += Escape(v, true);
  }
  return out;
}

}  // namespace kavelo::auth
