// Building, starting and closing the engine, and the helpers every
// operation uses first.

#include "auth/session.h"
#include "base/http_watch.h"
#include "core/error.h"
#include "engine/engine_impl.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/path.h"
#include "platform/sys_error.h"
#include "queue/manager.h"
#include "secret/secret.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

// Keeps a taken lock and a failed one apart: busy is passed on as it is and err is wrapped only
// when set, so Start can tell a second running instance from a directory it cannot lock.
DirLock lockDir(const std::string& path) {
  platform::FileLock l = platform::LockFile(path);
  DirLock out;
  out.unlock = std::move(l.unlock);
  out.busy = l.busy;
  if (l.err) {
    out.err = errors::Is(l.err, platform::ErrInvalidPath) ? errors::Wrap("vergrendeling openen: %w", l.err)
                                                           : errors::Wrap("gegevensmap vergrendelen: %w", l.err);
  }
  return out;
}

// Checks the options only. The data directory is made and locked in Start, so an engine that was
// built but never started holds no lock.
Result<std::unique_ptr<core::Core>> NewWithHooks(Options options, Hooks hooks) {
  if (options.data_dir.empty() || !platform::IsAbsolutePath(options.data_dir))
    return NewError(Code::kInvalidInput, "De gegevensmap is niet ingesteld.");
  if (!options.secrets)
    return NewError(Code::kSecretStore, "Er is geen sleutelopslag beschikbaar op dit systeem.");
  return std::unique_ptr<core::Core>(new Engine(std::move(options), std::move(hooks)));
}

Result<std::unique_ptr<core::Core>> New(Options options) { return NewWithHooks(std::move(options), Hooks{}); }

Engine::Engine(Options options, Hooks hooks)
    : opts_(std::move(options)),
      hooks_(std::move(hooks)),
      log_(opts_.logger),
      now_(opts_.now ? opts_.now : Clock(SystemNow)),
      watch_(std::make_shared<OnlineWatch>()),
      bg_(Context::Background()) {
  watch_->engine = this;
  std::shared_ptr<http::Client> inner = opts_.http ? opts_.http : http::NewDefaultClient();
  // The client's callbacks hold the watch weakly. If the client outlives the engine and its watch,
  // the host comes back empty and online changes are dropped.
  std::weak_ptr<OnlineWatch> weak = watch_;
  hc_ = http::NewWatchClient(
      std::move(inner),
      [weak] {
        auto w = weak.lock();
        if (!w) return std::string();
        std::lock_guard lock(w->host_mu);
        return w->host;
      },
      [weak](bool online) {
        auto w = weak.lock();
        if (!w) return;
        // Held shared across the call, so the engine cannot be destroyed
        // while it is being told.
        std::shared_lock lock(w->engine_mu);
        if (w->engine != nullptr) w->engine->setOnline(online);
      });
  std::tie(bg_, bg_cancel_) = WithCancel(Context::Background());
  ev_ = std::make_unique<Dispatcher>();
}

// The exclusive lock waits for a setOnline call in progress, which holds engine_mu shared; later
// calls find a null engine. Close returns early on an engine that never started, so bg_ is
// cancelled here as well. The dispatcher goes last because emit dereferences ev_.
Engine::~Engine() {
  Close(Context::Background()).Ignore();  // always succeeds
  {
    std::unique_lock lock(watch_->engine_mu);
    watch_->engine = nullptr;
  }
  bg_cancel_();
  q_.reset();  // its tasks call back into the engine
  ev_.reset();
}

Err Engine::Start(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // Close leaves started_ set, so a closed engine answers kBusy here too and cannot be started
    // again.
    if (started_ || starting_) return NewError(Code::kBusy, "De kern is al gestart.");
    starting_ = true;
  }
  // Whatever fails below leaves the engine built and not started, so that
  // it may be started again.
  bool done = false;
  std::function<void()> unlock;
  auto reset = [&] {
    if (done) return;
    if (unlock) unlock();
    std::lock_guard lock(mu_);
    starting_ = false;
  };
  // Runs reset on each way out, including the early return inside TRY. It is declared after done
  // and unlock, so it is destroyed before them and reset can still read both.
  struct Guard {
    std::function<void()> fn;
    ~Guard() { fn(); }
  } guard{reset};

  const std::string& dir = opts_.data_dir;
  if (Err e = platform::MakeDirs(dir, 0700))
    return NewError(Code::kInternal, "De gegevensmap kan niet worden aangemaakt.", false, e);
  if (Err e = platform::SetMode(dir, 0700)) log_.Warn("rechten van de gegevensmap niet aan te passen", {{"err", e}});

  DirLock l = lockDir(dir + "/lock");
  if (l.busy) return NewError(Code::kAlreadyRunning, "Kavelo draait al met deze gegevensmap.");
  if (l.err) return NewError(Code::kInternal, "De gegevensmap kan niet worden vergrendeld.", false, l.err);
  unlock = std::move(l.unlock);

  DiskConfig disk = readConfig(dir);
  TRY(openQueue(ctx));

  {
    // Everything that makes the engine count as started changes under one lock. The directory lock
    // moves to unlock_, which Close releases; done then turns the guard's reset into a no-op.
    std::lock_guard lock(mu_);
    started_ = true;
    starting_ = false;
    unlock_ = std::move(unlock);
    unlock = nullptr;
    done = true;
    disk_ = disk;
    // The policy first, then the user's choice, then the built-in default.
    std::string choice = !opts_.policy_server_url.empty() ? opts_.policy_server_url
                         : !disk_.server_url.empty()      ? disk_.server_url
                                                          : opts_.default_server_url;
    setServerLocked(choice);
  }
  // The last user's jobs show while the engine connects.
  std::string origin;
  {
    std::lock_guard lock(mu_);
    origin = server_url_;
  }
  if (disk.account && !origin.empty()) {
    // An unreadable queue of the last user is only logged; the engine starts without it.
    auto resumed = loadQueue(origin, *disk.account);
    if (!resumed) {
      log_.Warn("wachtrij niet te lezen", {{"err", resumed.error()}});
    } else {
      std::lock_guard lock(mu_);
      resumed_ = *resumed;
    }
  }
  startConnectLoop();
  startOfferJanitor();
  startProbe();
  return {};
}

// A second call, or one on an engine that never started, returns success at once.
Err Engine::Close(const Context& ctx) {
  std::shared_ptr<Server> srv;
  {
    std::lock_guard lock(mu_);
    if (!started_ || closed_) return {};
    closed_ = true;
    // Taken out under the lock, so maxFileBytes sees no server from here on, while the session is
    // cancelled outside the lock.
    srv = std::move(srv_);
  }
  if (srv && srv->sess) srv->sess->Cancel();
  // Must come before the wait below: the offer janitor leaves its loop only once bg_ has ended.
  bg_cancel_();
  closeQueue(ctx);
  bg_wg_.Wait();
  std::function<void()> unlock;
  {
    std::lock_guard lock(mu_);
    // Zeroed first, because clear frees the memory without overwriting it.
    for (auto& [id, key] : keys_) wipe(key);
    keys_.clear();
    unlock = std::move(unlock_);
    unlock_ = nullptr;
  }
  ev_->Close();
  // Released last, so another process can take the data directory only after the background work
  // counted in bg_wg_ has ended.
  if (unlock) unlock();
  return {};
}

Err Engine::usable() {
  std::lock_guard lock(mu_);
  if (!started_) return NewError(Code::kInternal, "De kern is nog niet gestart.");
  if (closed_) return NewError(Code::kInternal, "De kern is afgesloten.", false, errors::Canceled);
  return {};
}

core::Unsubscribe Engine::Subscribe(core::EventHandler handler) {
  // The caller gets a function that does nothing, so it can unsubscribe without a check.
  if (!handler) return [] {};
  return ev_->Subscribe(std::move(handler));
}

void Engine::emit(core::EventType type, core::EventData data) { ev_->Emit(type, now_(), std::move(data)); }

Result<std::string> Engine::newID() { return NewID(); }

void Engine::wipe(std::span<uint8_t> b) { Wipe(b); }

}  // namespace kavelo::engine
