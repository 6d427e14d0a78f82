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
  // Stores a token endpoint result. With based_on, only while the session
  // still holds that refresh token (a renewal that raced a sign-out or a new
  // sign-in must not bring the old session back).
  Err keep(const Context& ctx, Resource resource, const std::string& access_token, int64_t lifetime,
           const std::string& refresh_token, const std::string* based_on = nullptr);
  std::optional<std::string> cached(Resource resource) const;
  void clear();
  Err saveRefresh(const Context& ctx);
  Err renewalError(const Context& ctx, Resource resource, const Err& token_error, const std::string& used);
  Err interactive(const Context& ctx, const SignInOptions& options, const std::string& claims);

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
  // Writes of the refresh token to the secret store, one at a time, so that
  // the store ends with the newest one.
  std::mutex save_mu_;
};

}  // namespace kavelo::auth
