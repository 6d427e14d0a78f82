// Construction, interactive sign-in and the token endpoint request.
#include "auth/session.h"

#include "auth/entra.h"
#include "auth/flight_lock.h"
#include "auth/listener.h"
#include "auth/token_endpoint.h"
#include "base/bytes.h"
#include "secret/secret.h"

namespace kavelo::auth {

using core::Code;
using core::NewError;

namespace {

// The static is built on the first call and then shared by every session created without a client
// of its own.
std::shared_ptr<http::Client> DefaultClient() {
  static std::shared_ptr<http::Client> c = http::NewDefaultClient();
  return c;
}

Err Failed(Code code, std::string message, Err cause = {}) { return NewError(code, std::move(message), false, std::move(cause)); }

const char* kSignInFailed = "Inloggen bij Microsoft is mislukt.";

const char* kCancelled = "Het inloggen is afgebroken of verlopen.";

}  // namespace

// A fixed value that interactive recognises with errors::Is and reports as a cancelled sign-in.
const Err Session::errSuperseded = errors::New("auth: sessie is intussen beëindigd of vervangen");

std::string_view Name(Resource r) {
  switch (r) {
    case Resource::kAPI:
      return "api";
    case Resource::kGraph:
      return "graph";
    case Resource::kFiles:
      return "files";
  }
  return "";
}

Result<std::shared_ptr<Session>> Session::New(std::string client_id, std::string authority, std::string api_scope,
                                              std::string_view mode, BrowserFunc open_browser,
                                              std::shared_ptr<secret::Store> secrets, std::string secret_name,
                                              std::shared_ptr<http::Client> hc) {
  if (!secrets) return NewError(Code::kSecretStore, "Er is geen sleutelopslag beschikbaar.");
  // The fallback comes before the mode is looked at, so a development session holds a client too.
  if (!hc) hc = DefaultClient();
  EntraConfig cfg{std::move(client_id), std::move(authority), std::move(api_scope)};
  bool dev = false;
  if (mode == "dev") {
    dev = true;
  } else if (mode == "entra") {
    // The constructor appends the endpoint paths to the authority, so it must be the normalised
    // form. In dev mode none of the three values is checked.
    auto normal = normalAuthority(cfg.authority);
    if (!normal || !validGUID(cfg.client_id) || !ownAPIScope(cfg.api_scope, cfg.client_id))
      return NewError(Code::kServerInvalid, "De server geeft geen bruikbare inloggegevens voor Microsoft.");
    cfg.authority = *normal;
  } else {
    return NewError(Code::kServerInvalid, "De server gebruikt een onbekende manier van inloggen.");
  }
  return std::make_shared<Session>(Private{}, std::move(cfg), dev, std::move(open_browser), std::move(secrets),
                                   std::move(secret_name), std::move(hc));
}

Session::Session(Private, EntraConfig cfg, bool dev, BrowserFunc open_browser, std::shared_ptr<secret::Store> secrets,
                 std::string secret_name, std::shared_ptr<http::Client> hc)
    : cfg_(std::move(cfg)), dev_(dev), secrets_(std::move(secrets)), secret_name_(std::move(secret_name)),
      open_browser_(std::move(open_browser)), hc_(std::move(hc)), now_(SystemNow) {
  // Reads cfg_, since the parameter cfg has been moved from by now. A development session leaves
  // both endpoints empty.
  if (!dev_) {
    authorize_ = cfg_.authority + "/oauth2/v2.0/authorize";
    token_url_ = cfg_.authority + "/oauth2/v2.0/token";
  }
  for (auto& f : flight_) f = std::make_unique<FlightLock>();
}

// Defined here because the header only declares FlightLock, and unique_ptr needs the complete type
// to destroy it.
Session::~Session() = default;

// An empty clock restores the system one. keep calls the clock with mu_ held, so it must not call
// back into methods that lock mu_.
void Session::SetClock(Clock now) {
  std::lock_guard lock(mu_);
  now_ = now ? std::move(now) : Clock(SystemNow);
}

// Counts from the next SignIn; a running one has already copied its limit.
void Session::SetTimeout(Duration timeout) {
  std::lock_guard lock(mu_);
  timeout_ = timeout;
}

void Session::Cancel() {
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  // Called on a copy and without mu_, so whatever the cancellation sets off does not run under the
  // session's lock.
  if (cancel) cancel();
}

Err Session::SignIn(const Context& ctx, const SignInOptions& options) {
  if (dev_) return Failed(Code::kSigninFailed, "Deze server staat in ontwikkelmodus: log in met een e-mailadres.");
  if (!open_browser_) return Failed(Code::kSigninFailed, "De browser kan niet worden geopend.");
  if (options.purpose != Purpose::kLogin && !SignedIn()) return Failed(Code::kNotSignedIn, "Niet ingelogd.");

  Duration timeout;
  {
    std::lock_guard lock(mu_);
    timeout = timeout_;
  }
  // One deadline covers the whole attempt: the wait for the browser, the token request and the
  // write to the secret store.
  auto [sctx, cancel] = WithTimeout(ctx, timeout);
  std::string claims;
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
    // The refused call ends just its own context; cancel_ still belongs to the attempt that is
    // running.
    if (busy_) {
      cancel();
      return Failed(Code::kBusy, "Er loopt al een inlogpoging. Rond die af of annuleer hem.");
    }
    busy_ = true;
    cancel_ = cancel;
    // A login looks up the Graph entry as well, but interactive sends claims for the other
    // purposes only.
    auto it = claims_.find(options.purpose == Purpose::kFiles ? Resource::kFiles : Resource::kGraph);
    if (it != claims_.end()) claims = it->second;
  }
  // Runs without mu_, so Cancel and a sign-out can get in while the user is in the browser; busy_
  // alone keeps a second attempt out.
  Err err = interactive(sctx, options, claims, generation);
  {
    std::lock_guard lock(mu_);
    busy_ = false;
    cancel_ = nullptr;
  }
  cancel();
  return err;
}

Err Session::interactive(const Context& ctx, const SignInOptions& options, const std::string& claims,
                         uint64_t generation) {
  // Three separate secrets: state ties the callback to this attempt, nonce the ID token, and
  // verifier the code, as only its challenge goes through the browser.
  auto state = randomText(32);
  auto nonce = randomText(32);
  auto verifier = randomText(48);
  if (!state || !nonce || !verifier) {
    Err cause = errors::Join(state.err(), errors::Join(nonce.err(), verifier.err()));
    return NewError(Code::kInternal, "Het systeem leverde geen willekeurige getallen.", false, cause);
  }

  // Must run before the address is built, which needs the port, and before the browser opens, so
  // that the callback finds a listener. Leaving this function by any return closes it.
  auto listener = Listener::Start(*state);
  if (!listener)
    return Failed(Code::kSigninFailed, "Inloggen lukt niet: er kan geen poort op deze computer worden geopend.",
                  listener.error());

  const std::string redirect = "http://localhost:" + std::to_string((*listener)->port());
  // The user consents to API and Graph together here, while the code is redeemed below for the API
  // scope alone.
  std::string scope = openIDScope(cfg_.api_scope) + " " + graphScopes();
  if (options.files || options.purpose == Purpose::kFiles) scope += " " + filesScope();

  Form params = {
      {"client_id", cfg_.client_id},
      {"response_type", "code"},
      {"response_mode", "query"},
      {"redirect_uri", redirect},
      {"scope", scope},
      {"state", *state},
      {"nonce", *nonce},
      {"code_challenge", codeChallenge(*verifier)},
      {"code_challenge_method", "S256"},
  };
  if (options.purpose == Purpose::kLogin) {
    params.emplace_back("prompt", "select_account");
  } else {
    if (!claims.empty()) params.emplace_back("claims", claims);
    if (!options.login_hint.empty()) params.emplace_back("login_hint", options.login_hint);
  }
  const std::string address = authorize_ + "?" + encodeForm(params);

  if (Err e = open_browser_(address)) return Failed(Code::kSigninFailed, "De browser kon niet worden geopend.", e);
  if (options.progress) options.progress(core::SignInPhase::kBrowser);

  auto result = (*listener)->Wait(ctx);
  if (!result) return Failed(Code::kSigninCancelled, kCancelled, result.error());
  // The listener also fills in an error, "invalid_response", when the callback had neither code
  // nor error, so past this block the code is not empty.
  if (!result->error.empty()) {
    if (options.purpose == Purpose::kFiles)
      return Failed(Code::kFilesConsent, "De toestemming voor de SharePoint-bestanden is niet gegeven.");
    if (result->error == "access_denied") return Failed(Code::kSigninFailed, "Het inloggen is afgebroken of geweigerd.");
    return Failed(Code::kSigninFailed, kSignInFailed);
  }

  if (options.progress) options.progress(core::SignInPhase::kExchanging);
  auto answer = tokenRequest(ctx, {{"grant_type", "authorization_code"},
                                   {"code", result->code},
                                   {"redirect_uri", redirect},
                                   {"code_verifier", *verifier},
                                   {"scope", openIDScope(cfg_.api_scope)}});
  if (!answer) {
    // Checked first because tokenRequest reports every failed request as temporary; a cancelled
    // sign-in would otherwise be shown as being offline.
    if (Err e = ctx.Err()) return Failed(Code::kSigninCancelled, kCancelled, e);
    auto* te = errors::As<TokenError>(answer.error());
    if (te && te->kind() == kTokenTemporary)
      return NewError(Code::kOffline, "Geen verbinding met Microsoft. Probeer het opnieuw.", true, answer.error());
    return Failed(Code::kSigninFailed, kSignInFailed, answer.error());
  }
  // Nothing in the session has changed yet, so a failure up to here leaves an existing sign-in as
  // it was.
  if (answer->id_token.empty() || !sameText(nonceOf(answer->id_token), *nonce))
    return Failed(Code::kSigninFailed, "Het inloggen kon niet worden gecontroleerd. Probeer het opnieuw.");
  if (answer->refresh_token.empty())
    return Failed(Code::kSigninFailed, "Microsoft gaf geen inlogtoken voor deze computer.");

  // A sign-out (or an expired grant) while the user was at Microsoft ends
  // this sign-in too: it must not bring a session back that the user just
  // left.
  Basis basis;
  {
    std::lock_guard lock(mu_);
    if (generation_ != generation) return Failed(Code::kSigninCancelled, kCancelled);
    if (options.purpose == Purpose::kLogin) {
      // Raises the generation, for example from 4 to 5, so renewals begun in 4 can no longer store
      // their tokens.
      clearLocked();
    } else {
      // Cached tokens predate the new consent and the claims have been used. The API token needs
      // no erasing, as keep overwrites it.
      for (Resource r : {Resource::kGraph, Resource::kFiles}) {
        tokens_.erase(r);
        claims_.erase(r);
      }
    }
    // Taken after clearLocked; with the older number keep would reject this very sign-in. The
    // false lets the new refresh token replace whichever one is held.
    basis = {{}, generation_, false};
  }
  // mu_ was released in between, so a sign-out may have slipped in; keep compares the generation
  // again.
  Err kept = keep(ctx, Resource::kAPI, answer->access_token, answer->lifetime, answer->refresh_token, &basis);
  if (errors::Is(kept, errSuperseded)) return Failed(Code::kSigninCancelled, kCancelled);
  return kept;
}

Result<TokenAnswer> Session::tokenRequest(const Context& ctx, std::vector<std::pair<std::string, std::string>> form) {
  form.emplace_back("client_id", cfg_.client_id);
  http::Request req;
  req.method = "POST";
  req.url = token_url_;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.body = encodeForm(std::move(form));
  req.max_response_bytes = kTokenBodyLimit;
  auto resp = hc_->Do(ctx, req);
  // The body holds the code and verifier or a refresh token, so it is wiped before the failure
  // return as well.
  Wipe(req.body);
  if (!resp) return NewTokenError(kTokenTemporary, {}, resp.error());
  auto answer = classifyTokenResponse(resp->status, resp->body);
  // The answer is used after this, so it must own its strings and not point into the body.
  Wipe(resp->body);
  return answer;
}

Err Session::keep(const Context& ctx, Resource resource, const std::string& access_token, int64_t lifetime,
                  const std::string& refresh_token, const Basis* basis) {
  // Far beyond any real lifetime, and safe from overflowing the clock.
  constexpr int64_t kMaxLifetime = int64_t{10} * 365 * 24 * 3600;
  bool replaced = false;
  {
    std::lock_guard lock(mu_);
    if (basis && basis->generation != generation_) return errSuperseded;
    // Another renewal has rotated the token: this counts as success, with nothing stored.
    if (basis && basis->same_refresh && refresh_ != basis->refresh) return {};
    // A lifetime of 3600 expires in an hour; -5 becomes 0 and expires at once.
    tokens_[resource] = AccessToken{access_token, now_() + std::chrono::seconds(std::clamp<int64_t>(lifetime, 0, kMaxLifetime))};
    claims_.erase(resource);
    // An answer without a refresh token keeps the current one, and an unchanged one costs no write
    // to the store.
    if (!refresh_token.empty() && refresh_token != refresh_) {
      refresh_ = refresh_token;
      replaced = true;
    }
  }
  if (!replaced) return {};
  // mu_ must be free here: saveRefresh locks it again, after save_mu_.
  return saveRefresh(ctx);
}

Err Session::saveRefresh(const Context& ctx) {
  std::lock_guard save(save_mu_);
  std::string current;
  {
    std::lock_guard lock(mu_);
    // Read here instead of passed in: if tokens A and B arrive shortly after each other, the last
    // save writes B, whichever caller it is.
    current = refresh_;
  }
  if (current.empty()) return {};  // signed out meanwhile: nothing to keep
  Err e = secrets_->Set(ctx, secret_name_, AsBytes(current));
  Wipe(current);
  if (e) return Failed(Code::kSecretStore, "Het inlogtoken kon niet in de sleutelopslag worden bewaard.", e);
  return {};
}

void Session::clear() {
  std::lock_guard lock(mu_);
  clearLocked();
}

// The caller holds mu_. A running sign-in is not stopped; it fails later on the changed
// generation.
void Session::clearLocked() {
  dev_email_.clear();
  Wipe(refresh_);
  refresh_.clear();
  tokens_.clear();
  claims_.clear();
  ++generation_;
}

Result<bool> Session::forget(const Context& ctx, const std::string* only_if) {
  std::lock_guard save(save_mu_);
  {
    std::lock_guard lock(mu_);
    // If the caller's token A was refused but the session now holds B, B stays, in memory and in
    // the store.
    if (only_if && refresh_ != *only_if) return false;
    clearLocked();
  }
  if (dev_) return true;
  // Memory is already cleared, so a failing delete returns an error but the session stays signed
  // out.
  TRY(secrets_->Delete(ctx, secret_name_));
  return true;
}

}  // namespace kavelo::auth
