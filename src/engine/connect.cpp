// The connection to the chosen server: its configuration, the REST client,
// the sign-in session and the Microsoft 365 services, made once per choice;
// and the silent restore of the last session.
#include "api/client.h"
#include "api/error.h"
#include "api/origin.h"
#include "auth/session.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "graph/drive.h"
#include "graph/keystore.h"
#include "graph/mail.h"
#include "graph/request.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

namespace {

Err serverChanged() {
  return NewError(Code::kBusy, "Het adres van de server is zojuist gewijzigd. Probeer het opnieuw.", true);
}

Err closedError() { return NewError(Code::kInternal, "De kern is afgesloten.", false, errors::Canceled); }

// A token source over the connection's session. It holds the connection
// weakly: the connection owns the clients that hold the source.
std::function<Result<std::string>(const Context&)> tokenSource(std::weak_ptr<Server> weak, auth::Resource resource) {
  return [weak = std::move(weak), resource](const Context& ctx) -> Result<std::string> {
    auto srv = weak.lock();
    if (!srv || !srv->sess) return NewError(Code::kNotSignedIn, "Niet ingelogd.");
    return srv->sess->Token(ctx, resource);
  };
}

}  // namespace

Result<std::shared_ptr<Server>> Engine::ensureServer(const Context& ctx) {
  // One set-up at a time: concurrent callers wait for it instead of making
  // several.
  std::lock_guard srv_lock(srv_mu_);
  std::string origin;
  {
    std::lock_guard lock(mu_);
    if (closed_) return closedError();
    if (srv_) return srv_;
    if (server_err_) return server_err_;
    origin = server_url_;
  }
  auto srv = TRY(connect(ctx, origin));
  core::Status status;
  {
    std::lock_guard lock(mu_);
    if (closed_) return closedError();
    // The user chose another server while this one was being set up.
    if (server_url_ != origin) return serverChanged();
    srv_ = srv;
    connect_err_.reset();
    status = statusLocked();
  }
  emit(core::EventType::kStatus, status);
  return srv;
}

Result<std::shared_ptr<Server>> Engine::connect(const Context& ctx, const std::string& origin) {
  if (origin.empty()) return NewError(Code::kServerInvalid, "Er is geen server ingesteld.");
  if (auto parsed = api::Origin(origin); !parsed)
    return NewError(Code::kServerInvalid, "Het adres van de server klopt niet.", false, parsed.error());

  auto srv = std::make_shared<Server>();
  srv->origin = origin;
  srv->host = http::HostOf(origin);
  std::weak_ptr<Server> weak = srv;

  const std::string agent = "Kavelo-Desktop/" + (opts_.version.empty() ? std::string("dev") : opts_.version);
  auto client = api::New(origin, tokenSource(weak, auth::Resource::kAPI), hc_, agent);
  if (!client) return NewError(Code::kServerInvalid, "Het adres van de server klopt niet.", false, client.error());
  srv->api = *client;

  auto cfg = srv->api->Config(ctx);
  if (!cfg) {
    // An answer that is neither busy nor a server failure means there is
    // no Kavelo server at this address; anything else may pass.
    const api::Error* e = api::AsError(cfg.error());
    if (e && e->status != 0 && !api::Transient(*e))
      return NewError(Code::kServerInvalid, "Op dit adres staat geen bruikbare Kavelo-server.", false, cfg.error());
    return fail(cfg.error());
  }
  srv->cfg = *cfg;
  if (srv->dev() && !opts_.allow_dev)
    return NewError(Code::kDevRefused,
                    "Deze server staat in ontwikkelmodus. Deze versie van Kavelo werkt daar niet mee.");

  auto sess = auth::Session::New(srv->cfg.entra.client_id, srv->cfg.entra.authority, srv->cfg.entra.api_scope,
                                 srv->cfg.auth_mode, opts_.open_browser, opts_.secrets, srv->host + "/rt", hc_);
  if (!sess) return fail(sess.error());
  srv->sess = *sess;
  srv->sess->SetClock(now_);

  if (srv->dev()) {
    srv->keys = graph::NewSecretKeyStore(opts_.secrets, srv->host, now_);
  } else {
    srv->keys = graph::NewKeyStore(tokenSource(weak, auth::Resource::kGraph), hc_, graph::keyTuning);
    srv->mail = graph::NewMailer(tokenSource(weak, auth::Resource::kGraph), hc_);
    srv->drive = graph::NewDrive(tokenSource(weak, auth::Resource::kFiles), hc_, graph::defaultTuning, now_);
    // A token that Graph refuses is dropped, so the next read asks for a
    // fresh one.
    graph::OnRejected(srv->drive.get(), [weak](const std::string& token) {
      if (auto s = weak.lock(); s && s->sess) s->sess->Invalidate(auth::Resource::kFiles, token);
    });
  }
  return srv;
}

Result<std::shared_ptr<Server>> Engine::signedIn(const Context& ctx) {
  TRY(usable());
  auto srv = TRY(ensureServer(ctx));
  std::lock_guard lock(mu_);
  if (!account_) return NewError(Code::kNotSignedIn, "Je bent niet ingelogd.");
  return srv;
}

Err Engine::restore(const Context& ctx) {
  auto srv = TRY(ensureServer(ctx));
  std::optional<core::Account> saved;
  {
    std::lock_guard lock(mu_);
    if (account_) return {};
    saved = disk_.account;
  }
  if (srv->dev()) {
    if (!saved) return NewError(Code::kNotSignedIn, "Niet ingelogd.");
    if (Err e = srv->sess->SignInDev(saved->email)) return fail(e);
    return afterSignIn(ctx, srv);
  }
  if (Err e = srv->sess->Restore(ctx)) return fail(e);
  return afterSignIn(ctx, srv);
}

}  // namespace kavelo::engine
