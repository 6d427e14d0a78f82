// Access tokens per resource, their renewal, silent restore and sign-out.
#include <cctype>

#include "auth/entra.h"
#include "auth/flight_lock.h"
#include "auth/session.h"
#include "auth/token_endpoint.h"
#include "secret/secret.h"

namespace kavelo::auth {

using core::Code;
using core::NewError;

namespace {

// A cached token is no longer handed out once it expires within this.
constexpr auto kEarly = std::chrono::seconds(60);

Err NotSignedIn() { return NewError(Code::kNotSignedIn, "Niet ingelogd."); }

bool ValidResource(Resource r) { return r == Resource::kAPI || r == Resource::kGraph || r == Resource::kFiles; }

bool Blank(unsigned char c) { return std::isspace(c) != 0; }

// local@domain: no white space, "@" or ":" in either part, and a "." in the
// domain that is neither its first nor its last character.
bool DevAddress(std::string_view a) {
  size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
  auto clean = [](std::string_view part) {
    for (unsigned char c : part)
      if (Blank(c) || c < 0x20 || c == 0x7f || c == '@' || c == ':') return false;
    return !part.empty();
  };
  if (!clean(local) || !clean(domain)) return false;
  for (size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == '.') return true;
  return false;
}

}  // namespace

std::optional<std::string> Session::cached(Resource resource) const {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(resource);
  if (it == tokens_.end() || it->second.expires - now_() <= kEarly) return std::nullopt;
  return it->second.value;
}

Result<std::string> Session::Token(const Context& ctx, Resource resource) {
  if (dev_) {
    if (resource != Resource::kAPI)
      return NewError(Code::kKeyStore, "Microsoft 365 is niet beschikbaar in de ontwikkelmodus.");
    std::lock_guard lock(mu_);
    if (dev_email_.empty()) return NotSignedIn();
    return "dev:" + dev_email_;
  }
  if (!ValidResource(resource)) return NewError(Code::kInternal, "Onbekend soort token.");
  if (auto t = cached(resource)) return *t;

  FlightLock& flight = *flight_[static_cast<size_t>(resource)];
  TRY(flight.Lock(ctx));
  struct Unlock {
    FlightLock& f;
    ~Unlock() { f.Unlock(); }
  } unlock{flight};

  std::string scope;
  switch (resource) {
    case Resource::kAPI:
      scope = openIDScope(cfg_.api_scope);
      break;
    case Resource::kGraph:
      scope = openIDScope(graphScopes());
      break;
    case Resource::kFiles:
      scope = openIDScope(filesScope());
      break;
  }
  for (;;) {
    // Another caller may have renewed it while this one waited.
    if (auto t = cached(resource)) return *t;
    Basis basis;
    {
      std::lock_guard lock(mu_);
      basis = {refresh_, generation_};
    }
    if (basis.refresh.empty()) return NotSignedIn();

    auto answer =
        tokenRequest(ctx, {{"grant_type", "refresh_token"}, {"refresh_token", basis.refresh}, {"scope", scope}});
    if (!answer) return renewalError(ctx, resource, answer.error(), basis.refresh);
    Err kept = keep(ctx, resource, answer->access_token, answer->lifetime, answer->refresh_token, &basis);
    Wipe(basis.refresh);
    // The session this renewal started in was signed out (or replaced by a
    // new sign-in) while the request ran: its token belongs to nobody now.
    // Round again: signed out, that fails as not signed in; signed in anew,
    // it renews for the new session.
    if (errors::Is(kept, errSuperseded)) continue;
    // A refresh token that cannot be saved stays in memory; the access token
    // is good either way.
    kept.Ignore();
    return answer->access_token;
  }
}

Err Session::renewalError(const Context& ctx, Resource resource, const Err& token_error, const std::string& used) {
  auto* te = errors::As<TokenError>(token_error);
  TokenErrorKind kind = te ? te->kind() : kTokenOther;
  if (kind == kTokenTemporary)
    return NewError(Code::kOffline, "Geen verbinding met Microsoft. Probeer het opnieuw.", true, token_error);
  if (kind == kTokenInteraction && resource != Resource::kAPI) {
    {
      std::lock_guard lock(mu_);
      claims_[resource] = te->claims();
    }
    if (resource == Resource::kGraph)
      return NewError(Code::kGraphInteraction,
                      "Microsoft vraagt je opnieuw aan te melden voor OneDrive en mail. Lopende uploads lopen door.",
                      false, token_error);
    return NewError(Code::kFilesConsent,
                    "Kavelo heeft nog geen toestemming om de gekozen SharePoint-bestanden te lezen.", false,
                    token_error);
  }
  if (kind == kTokenGrantInvalid || kind == kTokenInteraction) {
    // Only the session whose grant expired is signed out; one that signed
    // in anew meanwhile is left alone. A failure to delete is retried by
    // the next Restore, which fails alike.
    forget(ctx, &used).err().Ignore();
    return NewError(Code::kSessionExpired, "Je sessie is verlopen. Log opnieuw in.", false, token_error);
  }
  return NewError(Code::kSigninFailed, "Inloggen bij Microsoft is mislukt.", false, token_error);
}

void Session::Invalidate(Resource resource, std::string_view token) {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(resource);
  if (it != tokens_.end() && it->second.value == token) tokens_.erase(it);
}

Err Session::Restore(const Context& ctx) {
  if (dev_) return SignedIn() ? Err() : NotSignedIn();
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  auto stored = secrets_->Get(ctx, secret_name_);
  if (!stored) {
    if (errors::Is(stored.error(), secret::ErrNotFound)) return NotSignedIn();
    return NewError(Code::kSecretStore, "De sleutelopslag van het systeem is niet bereikbaar.", false, stored.error());
  }
  {
    std::lock_guard lock(mu_);
    // Signed out (or in) while the store was read: what it held is no
    // longer this session's.
    if (generation_ != generation) {
      Wipe(*stored);
      return NotSignedIn();
    }
    refresh_.assign(AsText(*stored));
  }
  Wipe(*stored);
  return Token(ctx, Resource::kAPI).err();
}

Err Session::SignOut(const Context& ctx) {
  Cancel();
  // forget waits for a save of the refresh token under way and then deletes
  // what it wrote; the in-memory state is cleared even when the delete fails.
  auto done = forget(ctx);
  if (!done)
    return NewError(Code::kSecretStore, "Het inlogtoken kon niet uit de sleutelopslag worden verwijderd.", false,
                    done.error());
  return {};
}

Err Session::SignInDev(std::string_view email) {
  if (!dev_) return NewError(Code::kDevRefused, "Deze server staat niet in ontwikkelmodus.");
  size_t b = 0, e = email.size();
  while (b < e && Blank(static_cast<unsigned char>(email[b]))) ++b;
  while (e > b && Blank(static_cast<unsigned char>(email[e - 1]))) --e;
  std::string address(email.substr(b, e - b));
  for (auto& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!DevAddress(address)) return NewError(Code::kInvalidInput, "Vul een geldig e-mailadres in.");
  std::lock_guard lock(mu_);
  dev_email_ = address;
  return {};
}

bool Session::SignedIn() const {
  std::lock_guard lock(mu_);
  return dev_ ? !dev_email_.empty() : !refresh_.empty();
}

}  // namespace kavelo::auth
