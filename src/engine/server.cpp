// The server choice: the policy, the user's choice or the built-in default,
// the online state, and the Status the shell shows.
#include "base/http.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "engine/server_check.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

void Engine::setServerHost(std::string host) {
  std::lock_guard lock(watch_->host_mu);
  watch_->host = std::move(host);
}

void Engine::setServerLocked(const std::string& text) {
  srv_.reset();
  connect_err_.reset();
  setServerHost("");
  // No address at all is no server rather than a wrong one
  // (ensureServer then says so).
  auto [origin, err] = text.empty() ? std::pair<std::string, Err>() : checkServer(text, opts_.allow_dev);
  server_url_ = origin;
  server_err_ = err;
  // From now on responses from this host set the online state.
  if (!origin.empty()) setServerHost(http::HostOf(origin));
}

core::Status Engine::statusLocked() const {
  core::Status s;
  s.version = opts_.version;
  s.server_url = server_url_;
  s.server_locked = !opts_.policy_server_url.empty();
  if (srv_) {
    s.auth_mode = srv_->cfg.auth_mode;
    s.limits = srv_->limits();
  }
  s.online = online_;
  s.connect_error = connect_err_;
  s.account = account_;
  // A saved sign-in stays the user's while the server cannot be reached:
  // only an answer (a refusal, or nothing to restore) ends it.
  if (!account_ && disk_.account && connect_err_ &&
      (connect_err_->code == Code::kOffline || connect_err_->code == Code::kServer ||
       connect_err_->code == Code::kRateLimited))
    s.saved_account = disk_.account;
  s.graph = graph_;
  s.files = files_;
  return s;
}

Result<core::Status> Engine::Status(const Context&) {
  TRY(usable());
  std::lock_guard lock(mu_);
  return statusLocked();
}

Result<core::Status> Engine::SetServer(const Context&, const std::string& address) {
  TRY(usable());
  if (!opts_.policy_server_url.empty())
    return NewError(Code::kForbidden, "Het adres van de server is vastgelegd door je organisatie.");
  auto [origin, err] = checkServer(address, opts_.allow_dev);
  if (err) return err;

  // Server changes are serialised among themselves but do not wait for a
  // connection set-up that may be slow: that set-up sees the change when it
  // ends and gives up.
  std::lock_guard choose_lock(choose_mu_);
  const bool jobs = queueHoldsJobs();  // asked before mu_: the queue has its own lock
  core::Status status;
  {
    std::lock_guard lock(mu_);
    if (account_ || jobs)
      return NewError(Code::kBusy,
                      "Het adres kan alleen worden gewijzigd als je bent uitgelogd en er geen uploads in de "
                      "wachtrij staan.");
    setServerLocked(origin);
    online_ = false;
    graph_ = core::GraphState::kNone;
    files_ = core::FilesState::kUnknown;
    disk_ = DiskConfig{1, origin, std::nullopt};
    status = statusLocked();
  }
  if (Err e = writeConfig(opts_.data_dir, origin, std::nullopt))
    log_.Warn("configuratie niet te bewaren", {{"err", e}});
  emit(core::EventType::kStatus, status);
  startConnectLoop();
  return status;
}

void Engine::setOnline(bool value) {
  bool changed, announce;
  core::Status status;
  CancelFunc wake;
  {
    std::lock_guard lock(mu_);
    changed = online_ != value;
    online_ = value;
    announce = started_ && !closed_;
    status = statusLocked();
    if (changed && value) wake = connect_wake_;
  }
  if (changed && announce) emit(core::EventType::kStatus, status);
  if (changed && value) {
    kickOfflineJobs();
    // The server answers again: a restore waiting out its back-off goes now.
    if (wake) wake();
  }
}

}  // namespace kavelo::engine
