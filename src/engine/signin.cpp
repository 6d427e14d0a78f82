// Sign-in orchestration: the Core operations around the sign-in session,
// what follows every successful sign-in (the account saved, the user's queue
// loaded and resumed), what happens when the session is lost, and the
// Microsoft 365 states the page shows.
#include "api/client.h"
#include "auth/session.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "engine/server_check.h"
#include "queue/errors.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Call with mu_ held. Each key is wiped before the map is cleared, since clearing alone would free
// the memory without overwriting the key bytes.
void Engine::dropKeysLocked() {
  for (auto& [id, key] : keys_) wipe(key);
  keys_.clear();
}

std::string Engine::email() {
  std::lock_guard lock(mu_);
  return account_ ? account_->email : std::string();
}

// Asks the server who signed in, then replaces account, saved settings and Graph state under one
// hold of mu_. The config write, the queue work and the events follow after the lock is released,
// working from copies. A config that cannot be written is only logged, so the sign-in still
// stands.
Err Engine::afterSignIn(const Context& ctx, const std::shared_ptr<Server>& srv) {
  auto me = srv->api->Me(ctx);
  if (!me) return fail(me.error());
  core::Account account{lower(me->email), me->name, me->tenant_id};

  bool changed;
  int64_t resumed;
  DiskConfig disk;
  core::Status status;
  {
    std::lock_guard lock(mu_);
    // Me ran without the lock, so the engine may have closed or switched servers meanwhile.
    // Comparing the pointers keeps an account of the old server from being stored beside the new
    // one.
    if (closed_ || srv_ != srv)
      return NewError(Code::kBusy, "Het adres van de server is zojuist gewijzigd. Probeer het opnieuw.", true);
    // Compares with the account on disk, not with account_, which sessionLost empties. Someone who
    // signs out and returns as the same user therefore counts as unchanged.
    changed = !disk_.account || accountKey(*disk_.account) != accountKey(account);
    account_ = account;
    // The default and the policy's server are not saved, so that a new
    // default or policy takes effect at the next start.
    std::string saved_server = srv->origin;
    if (!opts_.policy_server_url.empty()) {
      saved_server.clear();
    } else if (auto [def, err] = checkServer(opts_.default_server_url, opts_.allow_dev); !err && def == srv->origin) {
      saved_server.clear();
    }
    disk_ = DiskConfig{1, saved_server, account};
    graph_ = srv->dev() ? core::GraphState::kNone : core::GraphState::kOk;
    if (changed) {
      files_ = core::FilesState::kUnknown;
      dropKeysLocked();
    }
    // The count is taken and reset together, so it is announced once: a second sign-in as the same
    // account reads 0 and gives no notice.
    resumed = resumed_;
    resumed_ = 0;
    disk = disk_;
    status = statusLocked();
  }
  if (Err e = writeConfig(opts_.data_dir, disk.server_url, disk.account))
    log_.Warn("configuratie niet te bewaren", {{"err", e}});

  // The same account keeps a queue that already holds jobs. Otherwise the old queue is unloaded
  // before the new account's queue is loaded, and the count from that load replaces the one taken
  // above.
  if (changed || !queueHoldsJobs()) {
    unloadQueue();
    auto loaded = loadQueue(srv->origin, account);
    if (!loaded) {
      // A closed queue ends the sign-in with an error that has errors::Canceled as its cause.
      // Other read failures are logged and the sign-in goes on.
      if (errors::Is(loaded.error(), queue::ErrClosed))
        return NewError(Code::kInternal, "De kern is afgesloten.", false, errors::Canceled);
      log_.Warn("wachtrij niet te lezen", {{"err", loaded.error()}});
    } else {
      resumed = *loaded;
    }
  }

  emit(core::EventType::kStatus, status);
  emit(core::EventType::kBoxes, core::BoxChange{});
  kickQueue({});
  if (resumed > 0) {
    std::string message = resumed == 1 ? "1 upload hervat." : std::to_string(resumed) + " uploads hervat.";
    emit(core::EventType::kNotice, core::Notice{core::NoticeLevel::kInfo, std::nullopt, std::move(message)});
  }
  return {};
}

// Clears what belongs to the signed-in user but leaves disk_ alone, so the last account stays
// saved. A second call finds no account and emits nothing.
void Engine::sessionLost() {
  bool was_signed_in, announce;
  core::Status status;
  {
    std::lock_guard lock(mu_);
    was_signed_in = account_.has_value();
    account_.reset();
    graph_ = core::GraphState::kNone;
    files_ = core::FilesState::kUnknown;
    dropKeysLocked();
    announce = started_ && !closed_;
    status = statusLocked();
  }
  // The queue stays: its jobs wait for the next sign-in.
  if (was_signed_in && announce) emit(core::EventType::kStatus, status);
}

// Does nothing while signed out or when the state is the same, so a run of equal failures gives
// one status event. The status is captured under the lock and emitted after it.
void Engine::setGraph(core::GraphState state) {
  core::Status status;
  {
    std::lock_guard lock(mu_);
    if (!account_ || graph_ == state) return;
    graph_ = state;
    status = statusLocked();
  }
  emit(core::EventType::kStatus, status);
}

void Engine::setFiles(core::FilesState state) {
  core::Status status;
  {
    std::lock_guard lock(mu_);
    if (!account_ || files_ == state) return;
    files_ = state;
    status = statusLocked();
  }
  emit(core::EventType::kStatus, status);
}

void Engine::signinEvent(core::SignInPhase phase, const Err& err) {
  emit(core::EventType::kSignin, core::SignInProgress{phase, core::Outward(err)});
}

// Runs the session's sign-in and then afterSignIn, and reports kDone only when both succeeded. Its
// status and box events therefore come before kDone.
Err Engine::interactive(const Context& ctx, const std::shared_ptr<Server>& srv, auth::Purpose purpose, bool files,
                        const std::string& login_hint) {
  auth::SignInOptions o;
  o.purpose = purpose;
  o.files = files;
  o.login_hint = login_hint;
  o.progress = [this](core::SignInPhase phase) { signinEvent(phase, {}); };
  Err err = srv->sess->SignIn(ctx, o);
  if (!err) err = afterSignIn(ctx, srv);
  if (!err) {
    signinEvent(core::SignInPhase::kDone, {});
    return {};
  }
  Err out = fail(err);
  // translate turns every non-empty error into a core::Error, so e is not null here.
  const core::Error* e = core::AsError(out);
  signinEvent(e->code() == Code::kSigninCancelled ? core::SignInPhase::kCancelled : core::SignInPhase::kFailed, out);
  return out;
}

Err Engine::SignIn(const Context& ctx) {
  TRY(usable());
  auto srv = TRY(ensureServer(ctx));
  if (srv->dev()) return NewError(Code::kSigninFailed, "Deze server staat in ontwikkelmodus: log in met een e-mailadres.");
  bool files;
  {
    std::lock_guard lock(mu_);
    files = sharepointOfferPendingLocked();
  }
  return interactive(ctx, srv, auth::Purpose::kLogin, files, "");
}

Err Engine::SignInDev(const Context& ctx, const std::string& email) {
  TRY(usable());
  if (!opts_.allow_dev)
    return NewError(Code::kDevRefused, "Inloggen met alleen een e-mailadres kan niet in deze versie van Kavelo.");
  auto srv = TRY(ensureServer(ctx));
  if (!srv->dev()) return NewError(Code::kDevRefused, "Deze server staat niet in ontwikkelmodus.");
  if (Err e = srv->sess->SignInDev(email)) return fail(e);
  // When the steps after the sign-in fail, the session is signed out again so that it does not
  // outlive the missing account. The caller gets the first error; a failing sign-out is only
  // logged.
  if (Err e = afterSignIn(ctx, srv)) {
    if (Err out = srv->sess->SignOut(ctx)) log_.Warn("uitloggen na een mislukte login", {{"err", out}});
    return e;
  }
  return {};
}

// Copies the server pointer under the lock and cancels outside it, so mu_ is not held during the
// call. Without a server nothing happens.
void Engine::CancelSignIn() {
  std::shared_ptr<Server> srv;
  {
    std::lock_guard lock(mu_);
    srv = srv_;
  }
  if (srv && srv->sess) srv->sess->Cancel();
}

Err Engine::SignOut(const Context& ctx) {
  TRY(usable());
  std::shared_ptr<Server> srv;
  std::optional<core::Account> saved;
  {
    std::lock_guard lock(mu_);
    srv = srv_;
    saved = disk_.account;
  }
  if (!srv) return {};
  // The error is kept until the end: even when the session cannot delete its credentials, the
  // account, keys and queue are still handled locally before the caller hears of it.
  Err out = srv->sess->SignOut(ctx);
  sessionLost();
  // The last account's jobs stay visible and wait for the next sign-in.
  unloadQueue();
  if (saved) {
    auto loaded = loadQueue(srv->origin, *saved);
    if (!loaded && !errors::Is(loaded.error(), queue::ErrClosed))
      log_.Warn("wachtrij niet te lezen", {{"err", loaded.error()}});
  }
  {
    std::lock_guard lock(mu_);
    confirmed_.clear();
  }
  emit(core::EventType::kBoxes, core::BoxChange{});
  return fail(out);
}

Err Engine::Reauthenticate(const Context& ctx) {
  auto srv = TRY(signedIn(ctx));
  if (srv->dev()) return {};
  return interactive(ctx, srv, auth::Purpose::kGraph, false, email());
}

Err Engine::GrantFiles(const Context& ctx) {
  auto srv = TRY(signedIn(ctx));
  if (srv->dev()) return NewError(Code::kFilesConsent, "SharePoint is niet beschikbaar in de ontwikkelmodus.");
  TRY(interactive(ctx, srv, auth::Purpose::kFiles, false, email()));
  // A finished sign-in is not yet taken as access to the files. Only when a files token can be had
  // does the state become kGranted and is the queue kicked for jobs waiting on files.
  if (auto token = srv->sess->Token(ctx, auth::Resource::kFiles); !token) return fail(token.error());
  setFiles(core::FilesState::kGranted);
  kickQueue({core::WaitReason::kFiles});
  return {};
}

}  // namespace kavelo::engine
