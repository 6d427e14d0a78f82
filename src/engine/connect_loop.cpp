// The background connection loop that restores the last session after a
// start or a connection problem, the user's Reconnect, and the connection
// error that Status shows.
#include <system_error>
#include <thread>

#include "core/error.h"
#include "engine/engine_impl.h"

namespace kavelo::engine {

using core::Code;

namespace {

constexpr Duration kFirstConnectDelay = std::chrono::seconds(2);
constexpr Duration kLongestConnectDelay = std::chrono::seconds(60);

Code codeOf(const Err& err) {
  auto* e = core::AsError(err);
  return e ? e->code() : Code::kInternal;
}

// Failures that pass by themselves; all others wait for the user.
bool temporary(Code code) { return code == Code::kOffline || code == Code::kServer || code == Code::kRateLimited; }

}  // namespace

void Engine::connectResult(const std::string& origin, const Err& err) {
  std::optional<core::ErrorView> next;
  if (err) {
    Err t = translate(err);
    const core::Error* e = core::AsError(t);
    // A server change or an ended context says nothing about the server.
    if (e->code() == Code::kBusy || errors::IsCancellation(err)) return;
    // Being signed out is not a connection problem.
    if (e->code() != Code::kNotSignedIn && e->code() != Code::kSessionExpired) next = core::Outward(*e);
  }
  core::Status status;
  {
    std::lock_guard lock(mu_);
    if (origin != server_url_ || closed_) return;
    const bool changed = next.has_value() != connect_err_.has_value() ||
                         (next && (next->code != connect_err_->code || next->message != connect_err_->message));
    if (!changed) return;
    connect_err_ = next;
    status = statusLocked();
  }
  emit(core::EventType::kStatus, status);
}

void Engine::startConnectLoop() {
  std::string origin;
  {
    std::lock_guard lock(mu_);
    if (closed_ || (!loop_origin_.empty() && loop_origin_ == server_url_)) return;
    loop_origin_ = server_url_;
    origin = server_url_;
    bg_wg_.Add();
  }
  try {
    startThread([this, origin] { connectLoop(origin); }).detach();
  } catch (const std::system_error& e) {
    // No loop runs: Close must not wait for it, and "Opnieuw verbinden" may
    // start one later.
    {
      std::lock_guard lock(mu_);
      if (loop_origin_ == origin) loop_origin_.clear();
    }
    bg_wg_.Done();
    log_.Error("de verbindingslus start niet", {{"err", e.what()}});
  }
}

std::thread Engine::startThread(std::function<void()> fn) {
  return hooks_.start_thread ? hooks_.start_thread(std::move(fn)) : std::thread(std::move(fn));
}

void Engine::connectLoop(const std::string& origin) {
  Duration delay = hooks_.connect_backoff > Duration::zero() ? hooks_.connect_backoff : kFirstConnectDelay;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (server_url_ != origin || closed_) break;
    }
    Err err = restore(bg_);
    connectResult(origin, err);
    if (!err) break;
    const Code code = codeOf(err);
    if (temporary(code)) {
      if (Sleep(bg_, delay)) break;  // the engine is closing
      delay = std::min(delay * 2, kLongestConnectDelay);
      continue;
    }
    if (code != Code::kNotSignedIn) log_.Info("stil inloggen niet gelukt", {{"code", std::string(core::CodeName(code))}});
    break;
  }
  {
    std::lock_guard lock(mu_);
    if (loop_origin_ == origin) loop_origin_.clear();
  }
  bg_wg_.Done();
}

Result<core::Status> Engine::Reconnect(const Context& ctx) {
  TRY(usable());
  std::string origin;
  {
    std::lock_guard lock(mu_);
    origin = server_url_;
  }
  Err err = restore(ctx);
  connectResult(origin, err);
  if (err && temporary(codeOf(err))) startConnectLoop();
  std::lock_guard lock(mu_);
  return statusLocked();
}

}  // namespace kavelo::engine
