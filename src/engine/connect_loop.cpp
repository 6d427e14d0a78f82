// The background connection loop that restores the last session after a
// start or a connection problem, the user's Reconnect, and the connection
// error that Status shows.
#include <system_error>
#include <thread>

#include "base/thread.h"
#include "core/error.h"
#include "engine/engine_impl.h"

namespace kavelo::engine {

using core::Code;

namespace {

constexpr Duration kFirstConnectDelay = std::chrono::seconds(2);
constexpr Duration kLongestConnectDelay = std::chrono::seconds(60);
constexpr Duration kProbeInterval = std::chrono::seconds(3);
// A probe that gets no answer in this time tells nothing new.
constexpr Duration kProbeTimeout = std::chrono::seconds(10);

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
    startDetached([this, origin] { connectLoop(origin); });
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

void Engine::startDetached(std::function<void()> fn) {
  if (hooks_.start_thread) hooks_.start_thread(std::move(fn)).detach();
  else StartDetachedThread(std::move(fn));
}

void Engine::connectLoop(const std::string& origin) {
  const Duration first = hooks_.connect_backoff > Duration::zero() ? hooks_.connect_backoff : kFirstConnectDelay;
  Duration delay = first;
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
      // The wait ends early when the server is seen to answer again (the
      // probe or any other request), and the back-off starts over then.
      auto [wait, wake] = WithCancel(bg_);
      {
        std::lock_guard lock(mu_);
        connect_wake_ = wake;
      }
      Err slept = Sleep(wait, delay);
      {
        std::lock_guard lock(mu_);
        connect_wake_ = nullptr;
      }
      wake();
      if (bg_.Done()) break;  // the engine is closing
      delay = slept ? first : std::min(delay * 2, kLongestConnectDelay);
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

void Engine::startProbe() {
  bg_wg_.Add();
  try {
    startDetached([this] { probeLoop(); });
  } catch (const std::system_error& e) {
    // Without it the queue's own retry and the connection loop still bring
    // the uploads back, only later.
    bg_wg_.Done();
    log_.Error("de verbindingscontrole start niet", {{"err", e.what()}});
  }
}

void Engine::probeLoop() {
  const Duration every = hooks_.probe_interval > Duration::zero() ? hooks_.probe_interval : kProbeInterval;
  while (!bg_.WaitFor(every)) {
    std::string origin;
    {
      std::lock_guard lock(mu_);
      if (closed_) break;
      if (online_ || server_url_.empty()) continue;
      origin = server_url_;
    }
    // Any answer of the server's host counts (the response watcher marks
    // it online); the configuration is its cheapest resource.
    auto [ctx, cancel] = WithTimeout(bg_, kProbeTimeout);
    http::Request req;
    req.url = origin + "/api/v1/config";
    req.max_response_bytes = 64 << 10;
    auto answer = hc_->Do(ctx, req);
    cancel();
    if (!answer) log_.Debug("server antwoordt nog niet", {{"err", answer.error()}});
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
