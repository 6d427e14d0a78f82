// The Microsoft sign-in session of one server connection: interactive
// sign-in through the system browser (authorisation code with PKCE and a
// one-time loopback listener), the access tokens per resource with their
// renewals from the refresh token, and the refresh token kept in the secret
// store so that the next start signs in silently. A development server has
// no Microsoft sign-in at all: the user signs in with an e-mail address.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http.h"
#include "base/result.h"
#include "base/time.h"
#include "core/error.h"
#include "core/types.h"

namespace kavelo::secret {
class Store;
}

namespace kavelo::auth {

struct TokenAnswer;
class FlightLock;

// What an access token is for.
enum class Resource {
  kAPI,    // the box server's API
  kGraph,  // Graph: profile, OneDrive app folder, mail
  kFiles,  // Graph: reading SharePoint and OneDrive files
};
std::string_view Name(Resource r);  // "api", "graph", "files"

// Why an interactive sign-in runs.
enum class Purpose {
  kLogin,  // sign in
  kGraph,  // renew consent or sign-in for Graph
  kFiles,  // grant reading files
};

struct SignInOptions {
  Purpose purpose = Purpose::kLogin;
  bool files = false;      // ask for the files permission at once
  std::string login_hint;  // e-mail address to suggest
  std::function<void(core::SignInPhase)> progress;
};

// Opens an address in the user's browser.
using BrowserFunc = std::function<Err(const std::string& address)>;

struct EntraConfig {
  std::string client_id;
  std::string authority;  // normalised: https://login.microsoftonline.com/<tenant>
  std::string api_scope;
};

class Session {
 public:
  // mode is the server's authMode: "entra" or "dev". Without a secret store
  // it fails with secret_store; without an HTTP client it uses the
  // program's default one.
  static Result<std::shared_ptr<Session>> New(std::string client_id, std::string authority, std::string api_scope,
                                              std::string_view mode, BrowserFunc open_browser,
                                              std::shared_ptr<secret::Store> secrets, std::string secret_name,
                                              std::shared_ptr<http::Client> hc);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Interactive sign-in; at most one at a time.
  Err SignIn(const Context& ctx, const SignInOptions& options);
  // Ends a running interactive sign-in; nothing when none runs.
  void Cancel();

  // A valid access token for the resource, renewed when it expires within
  // 60 s; one renewal per resource at a time.
  Result<std::string> Token(const Context& ctx, Resource resource);
  // Drops the cached token of the resource if it is exactly this one.
  void Invalidate(Resource resource, std::string_view token);
  // Signs in silently from the stored refresh token.
  Err Restore(const Context& ctx);
  Err SignOut(const Context& ctx);
  Err SignInDev(std::string_view email);
  bool SignedIn() const;
  bool Dev() const { return dev_; }

  // The clock (the engine sets its own) and the longest interactive sign-in.
  void SetClock(Clock now);
  void SetTimeout(Duration timeout);
  const EntraConfig& config() const { return cfg_; }
  const std::string& authorize_endpoint() const { return authorize_; }
  const std::string& token_endpoint() const { return token_url_; }

 private:
  struct Private {};

 public:
  Session(Private, EntraConfig cfg, bool dev, BrowserFunc open_browser, std::shared_ptr<secret::Store> secrets,
          std::string secret_name, std::shared_ptr<http::Client> hc);

 private:
  struct AccessToken {
    std::string value;
    Time expires{};
  };
  Result<TokenAnswer> tokenRequest(const Context& ctx, std::vector<std::pair<std::string, std::string>> form);
  // keep's answer to a renewal whose session ended while it ran.
  static const Err errSuperseded;
  // What a renewal started from: the refresh token it sent and the session's
  // generation at that moment.
  struct Basis {
    std::string refresh;
    uint64_t generation = 0;
    bool same_refresh = true;  // keep only while refresh_ is still this one
  };
  // Stores a token endpoint result. With a basis, only for the session the
  // renewal started in: after a sign-out, an expired grant or a new sign-in
  // (another generation) it stores nothing and fails with errSuperseded;
  // with same_refresh, a refresh token rotated meanwhile by another renewal
  // is not replaced.
  Err keep(const Context& ctx, Resource resource, const std::string& access_token, int64_t lifetime,
           const std::string& refresh_token, const Basis* basis = nullptr);
  std::optional<std::string> cached(Resource resource) const;
  void clear();
  void clearLocked();
  // Forgets everything and deletes the stored refresh token as one step
  // against saveRefresh. With only_if, only while the session still holds
  // that refresh token; false when it held another one and nothing was done.
  Result<bool> forget(const Context& ctx, const std::string* only_if = nullptr);
  Err saveRefresh(const Context& ctx);
  Err renewalError(const Context& ctx, Resource resource, const Err& token_error, const std::string& used);
  Err interactive(const Context& ctx, const SignInOptions& options, const std::string& claims, uint64_t generation);

  const EntraConfig cfg_;
  const bool dev_;
  std::string authorize_;
  std::string token_url_;
  std::shared_ptr<secret::Store> secrets_;
  const std::string secret_name_;
  BrowserFunc open_browser_;
  std::shared_ptr<http::Client> hc_;

  mutable std::mutex mu_;
  Duration timeout_ = std::chrono::minutes(5);
  Clock now_;
  std::string dev_email_;
  std::string refresh_;
  std::map<Resource, AccessToken> tokens_;
  std::map<Resource, std::string> claims_;
  CancelFunc cancel_;
  bool busy_ = false;
  std::array<std::unique_ptr<FlightLock>, 3> flight_;
  // Counts the times the credentials were dropped (clear). A renewal keeps
  // its result only in the generation it started in.
  uint64_t generation_ = 0;
  // Held by every write of the refresh token to the secret store and by
  // every delete of it (sign-out, expired grant), around both the read of
  // refresh_ and the store call. So a save that read the token before a
  // sign-out has finished writing before the sign-out deletes it, and one
  // that starts after the sign-out reads nothing to write: the store never
  // keeps a token the session dropped. Taken before mu_.
  std::mutex save_mu_;
};

}  // namespace kavelo::auth
