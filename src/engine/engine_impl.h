// The engine's state and its helpers, shared by the files that make up the
// engine (lifecycle, server choice, and the operations built on them). Not
// for use outside src/engine and its tests.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/http.h"
#include "base/log.h"
#include "core/core.h"
#include "engine/config.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"

namespace kavelo::engine {

// Counts running background tasks so that Close can wait for them.
class TaskGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cond_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cond_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  int count_ = 0;
};

// The connection to the chosen server, made on first use. It gains the
// server's configuration, the REST client, the sign-in session, the key
// store, the mailer and the drive reader as those are built.
struct Server {
  std::string origin;  // scheme and host with port, lower case
  std::string host;    // host with port, lower case
  std::string auth_mode;
  core::Limits limits;
  bool dev() const { return auth_mode == "dev"; }
};

// What the HTTP response watcher reports to: the chosen server's host, and
// the engine while it exists (the client may be held a little longer by
// whoever is still sending through it).
struct OnlineWatch {
  std::shared_mutex mu;
  std::string host;
  class Engine* engine = nullptr;
};

// The data directory lock: the unlock function, or busy when another engine
// (in this or another process) holds it, or the failure ("vergrendeling
// openen: %w" for a path the system cannot take, else "gegevensmap
// vergrendelen: %w").
struct DirLock {
  std::function<void()> unlock;
  bool busy = false;
  Err err;
};
DirLock lockDir(const std::string& path);

// Turns any failure into the user-facing core::Error (an Err holding one).
Err translate(const Err& err);

class Engine final : public core::Core {
 public:
  Engine(Options options, Hooks hooks);
  ~Engine() override;

  Err Start(const Context& ctx) override;
  Err Close(const Context& ctx) override;
  core::Unsubscribe Subscribe(core::EventHandler handler) override;

  Result<core::Status> Status(const Context& ctx) override;
  Result<core::Status> SetServer(const Context& ctx, const std::string& address) override;
  Result<core::Status> Reconnect(const Context& ctx) override;

  Err SignIn(const Context& ctx) override;
  Err SignInDev(const Context& ctx, const std::string& email) override;
  void CancelSignIn() override;
  Err SignOut(const Context& ctx) override;
  Err Reauthenticate(const Context& ctx) override;
  Err GrantFiles(const Context& ctx) override;

  Result<std::vector<core::Box>> ListBoxes(const Context& ctx) override;
  Result<core::Box> CreateBox(const Context& ctx, const core::NewBox& box) override;
  Result<core::BoxDetail> OpenBox(const Context& ctx, const std::string& box_id) override;
  Result<core::BoxDetail> SetDescription(const Context& ctx, const std::string& box_id,
                                         const std::string& description) override;
  Result<core::BoxDetail> RemoveFile(const Context& ctx, const std::string& box_id,
                                     const std::string& file_id) override;
  Err DeleteBox(const Context& ctx, const std::string& box_id) override;
  Result<core::KeyCleanup> CleanupKeys(const Context& ctx) override;

  Result<core::Offer> OfferPaths(const Context& ctx, core::OfferOrigin origin,
                                 const std::vector<std::string>& paths) override;
  Result<core::Offer> OfferURL(const Context& ctx, const std::string& link) override;
  Result<std::vector<core::Offer>> Offers(const Context& ctx) override;
  Result<core::Offer> DescribeOffer(const Context& ctx, const std::string& offer_id) override;
  Err DiscardOffer(const Context& ctx, const std::string& offer_id) override;
  Result<core::AddResult> AcceptOffer(const Context& ctx, const std::string& offer_id,
                                      const std::string& box_id) override;

  Result<std::vector<core::Job>> Jobs(const Context& ctx) override;
  Err PauseJob(const Context& ctx, const std::string& job_id) override;
  Err ResumeJob(const Context& ctx, const std::string& job_id) override;
  Result<core::Job> RestartJob(const Context& ctx, const std::string& job_id) override;
  Err PauseAll(const Context& ctx) override;
  Err ResumeAll(const Context& ctx) override;

  Result<core::Box> Share(const Context& ctx, const std::string& box_id) override;
  Result<std::string> ShareLink(const Context& ctx, const std::string& box_id) override;
  Err SendShareMail(const Context& ctx, const std::string& box_id, const std::string& shown_recipient) override;
  Err CopyShareLink(const Context& ctx, const std::string& box_id) override;
  Err FinishShare(const Context& ctx, const std::string& box_id, bool force) override;
  Result<core::Box> Revoke(const Context& ctx, const std::string& box_id) override;

  // Marks the chosen server reachable or not (the response watcher calls it).
  void setOnline(bool value);

  // The HTTP client every request of the engine goes through; it watches
  // whether the chosen server answers.
  const std::shared_ptr<http::Client>& http() const { return hc_; }

 private:
  // Lifecycle helpers.
  Err usable();
  void emit(core::EventType type, core::EventData data);
  Err fail(const Err& err);
  void observe(const core::Error& err);
  Result<std::string> newID();
  static void wipe(std::span<uint8_t> b);

  // Server choice (caller holds mu_ for the *Locked ones).
  void setServerLocked(const std::string& text);
  core::Status statusLocked() const;
  void setServerHost(std::string host);
  void startConnectLoop();

  // The upload queue's place in the lifecycle.
  Err openQueue(const Context& ctx);
  int64_t loadQueue(const std::string& origin, const core::Account& account);
  bool queueHoldsJobs();
  void closeQueue(const Context& ctx);
  void kickOfflineJobs();

  // Background tasks.
  void startOfferJanitor();

  Err notBuilt();

  Options opts_;
  Hooks hooks_;
  Logger log_;
  Clock now_;
  std::shared_ptr<OnlineWatch> watch_;  // holds serverHost, read on every response
  std::shared_ptr<http::Client> hc_;
  std::unique_ptr<Dispatcher> ev_;
  Context bg_;
  CancelFunc bg_cancel_;
  TaskGroup bg_wg_;
  std::mutex srv_mu_;  // taken before mu_
  std::mutex add_mu_;  // guards box locks (taken before mu_)

  mutable std::mutex mu_;  // guards every field below
  bool started_ = false;
  bool starting_ = false;
  bool closed_ = false;
  std::function<void()> unlock_;
  std::string server_url_;
  Err server_err_;
  std::optional<core::ErrorView> connect_err_;
  std::string loop_origin_;
  DiskConfig disk_;
  std::shared_ptr<Server> srv_;
  std::optional<core::Account> account_;
  bool online_ = false;
  core::GraphState graph_ = core::GraphState::kNone;
  core::FilesState files_ = core::FilesState::kUnknown;
  std::map<std::string, Bytes> keys_;  // box keys by box id
  int64_t resumed_ = 0;
};

}  // namespace kavelo::engine
