// The engine's state and its helpers, shared by the files that make up the
// engine (lifecycle, server choice, and the operations built on them). Not
// for use outside src/engine and its tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/http.h"
#include "base/log.h"
#include "api/records.h"
#include "core/core.h"
#include "crypto/manifest.h"
#include "engine/config.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/secret_text.h"

namespace kavelo::api {
class Client;
class Error;
}  // namespace kavelo::api
namespace kavelo::auth {
class Session;
enum class Purpose;
}  // namespace kavelo::auth
namespace kavelo::graph {
class KeyStore;
class Mailer;
class Drive;
}  // namespace kavelo::graph
namespace kavelo::queue {
class Manager;
class Source;
struct Header;
}  // namespace kavelo::queue

namespace kavelo::engine {

struct OfferRecord;  // engine/offer_record.h

// A box as load reads it: the server's record, the manifest and the
// manifest's version (0: none stored yet).
struct LoadedBox {
  api::Box box;
  kavelocrypto::Manifest manifest;
  int64_t version = 0;
};

// A manifest and its version.
struct VersionedManifest {
  kavelocrypto::Manifest manifest;
  int64_t version = 0;
};

// Zeroes a key copy when the scope that owns it ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& b) : b_(b) {}
  ~WipeOnExit() { Wipe(b_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& b_;
};

// invalid_input "Ongeldig id." unless text is a box or file identifier.
Err checkID(std::string_view text);
// Surrounding white space removed and in lower case.
std::string normaliseAddress(std::string_view text);
// Whether the address has the form local@domain.tld with none of the
// characters in forbidden (besides white space and "@") in its parts.
bool addressForm(std::string_view address, std::string_view forbidden);
// The manifest's text of a modification time: empty for the zero time,
// else UTC with exactly three digits of milliseconds and "Z".
std::string modifiedText(Time t);
// The core record of a server box with the given key state.
core::Box toBox(const api::Box& b, core::KeyState key);

// How a job stands for a restart: the queue asks for the restart of a job
// it is running; the user may ask for any job, paused and failed ones too.
// A restart goes ahead only while the job still stands as it did when the
// restart was asked for.
enum class JobStand { kActive, kPaused, kFailed, kDone };
JobStand standOf(core::JobState state);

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

// The connection to the chosen server, made on first use by ensureServer and
// never changed afterwards (a new choice makes a new one).
struct Server {
  std::string origin;  // scheme and host with port, lower case
  std::string host;    // host with port, lower case
  api::Config cfg;     // the server's /config
  std::shared_ptr<api::Client> api;
  std::shared_ptr<auth::Session> sess;
  std::shared_ptr<graph::KeyStore> keys;
  std::shared_ptr<graph::Mailer> mail;   // absent in development mode
  std::shared_ptr<graph::Drive> drive;   // absent in development mode
  bool dev() const { return cfg.auth_mode == "dev"; }
  core::Limits limits() const {
    return {cfg.chunk_size, cfg.max_file_bytes, cfg.max_box_bytes, cfg.max_expiry_days};
  }
};

// What the HTTP response watcher reports to: the chosen server's host, and
// the engine while it exists (the client may be held a little longer by
// whoever is still sending through it).
struct OnlineWatch {
  // Two locks: the engine sets the host while holding its main lock, and
  // tells the engine happens while holding engine_mu, which then takes the
  // main lock; one lock for both would deadlock the two.
  std::mutex host_mu;
  std::string host;
  std::shared_mutex engine_mu;  // held shared while the engine is told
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
// The user-facing error for an error record of the REST client; cause is
// the failure that holds it.
Err fromAPI(const api::Error& e, const Err& cause);

// The queue's account key of a user: tenant id, "/", e-mail address in
// lower case.
std::string accountKey(const core::Account& account);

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
  // The link holds the box key in its fragment; the returned text belongs
  // to the caller, who zeroes it (kavelo::Wipe) once it has been shown. No
  // other copy of it stays in the engine.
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
  friend struct EngineProbe;  // the engine's own tests
  friend struct BoxProbe;
  friend class JobHost;
  friend class LateAPI;
  friend class DriveSource;

  // Lifecycle helpers.
  Err usable();
  void emit(core::EventType type, core::EventData data);
  Err fail(const Err& err);
  void observe(const core::Error& err);
  Result<std::string> newID();
  static void wipe(std::span<uint8_t> b);

  // Translations of the key stores' and the drive reader's failures; they
  // may move the Microsoft 365 states themselves.
  Err keyError(const Err& err);
  Err driveError(const Err& err);

  // Server choice (caller holds mu_ for the *Locked ones).
  void setServerLocked(const std::string& text);
  core::Status statusLocked() const;
  void setServerHost(std::string host);

  // The server connection.
  Result<std::shared_ptr<Server>> ensureServer(const Context& ctx);
  Result<std::shared_ptr<Server>> connect(const Context& ctx, const std::string& origin);
  Result<std::shared_ptr<Server>> signedIn(const Context& ctx);
  Err restore(const Context& ctx);
  void connectResult(const std::string& origin, const Err& err);
  void startConnectLoop();
  void connectLoop(const std::string& origin);
  // While the chosen server does not answer, asks it every probe interval
  // whether it does again; the response watcher then marks it online, which
  // kicks the waiting uploads and wakes the connection loop.
  void startProbe();
  void probeLoop();
  // Starts a thread through the start_thread hook (a plain std::thread
  // without one); throws std::system_error when no thread can be had.
  std::thread startThread(std::function<void()> fn);
  // Starts a background loop that nobody joins (Close waits for bg_wg_
  // instead): through the hook as above, else created detached, as a
  // std::thread detached after its loop may have ended is not safe with
  // MinGW's thread library (base/thread.h).
  void startDetached(std::function<void()> fn);

  // Sign-in orchestration.
  Err afterSignIn(const Context& ctx, const std::shared_ptr<Server>& srv);
  void sessionLost();
  void setGraph(core::GraphState state);
  void setFiles(core::FilesState state);
  Err interactive(const Context& ctx, const std::shared_ptr<Server>& srv, auth::Purpose purpose, bool files,
                  const std::string& login_hint);
  void signinEvent(core::SignInPhase phase, const Err& err);
  std::string email();
  void dropKeysLocked();
  // Whether an offer of SharePoint items waits to be accepted (then the
  // sign-in asks for the files permission in the same browser visit).
  bool sharepointOfferPendingLocked() const;

  // The upload queue's place in the lifecycle.
  Err openQueue(const Context& ctx);
  // Load with the origin and the account key; the number of jobs loaded to
  // resume, or the queue's error (queue::ErrClosed after Close).
  Result<int64_t> loadQueue(const std::string& origin, const core::Account& account);
  void unloadQueue();
  bool queueHoldsJobs();
  void closeQueue(const Context& ctx);
  void kickQueue(std::vector<core::WaitReason> reasons);
  void kickOfflineJobs();
  // The queue's removal callback: a job left the queue.
  void jobGone(const queue::Header& h, bool done);

  // The engine's services to the upload worker.
  Result<Bytes> jobBoxKey(const Context& ctx, const std::string& box_id);
  Result<std::unique_ptr<queue::Source>> jobSource(const Context& ctx, const queue::Header& h);
  Err jobRestart(const Context& ctx, const queue::Header& h);

  // Background tasks.
  void startOfferJanitor();
  void offerJanitor();
  // Drops the offers older than 30 minutes.
  void expireOffers();

  // Box keys.
  std::shared_ptr<std::mutex> boxLock(const std::string& box_id);
  Result<Bytes> boxKey(const Context& ctx, const Server& srv, const std::string& box_id);
  void dropKey(const std::string& box_id);
  // Caches a copy of the key while the box has jobs in the queue, unless
  // one is cached, no account is signed in or the engine has closed.
  // mu_ is taken before the queue's lock here and in jobGone; the queue
  // never calls into the engine while holding its own.
  void cacheKey(const std::string& box_id, ByteView key);

  // Box contents and the manifest.
  Result<VersionedManifest> loadManifest(const Context& ctx, const Server& srv, const std::string& box_id,
                                         ByteView key);
  Result<LoadedBox> load(const Context& ctx, const Server& srv, const std::string& box_id, ByteView key);
  Result<VersionedManifest> mutate(const Context& ctx, const Server& srv, const std::string& box_id, ByteView key,
                                   const std::function<bool(kavelocrypto::Manifest&)>& change);
  core::BoxDetail detail(core::KeyState key, const LoadedBox& loaded);
  Result<core::BoxDetail> openBox(const Context& ctx, const std::string& box_id);
  Result<api::Box> createOnServer(const Context& ctx, const Server& srv, const std::string& box_id,
                                  const std::string& email, Time expires_at);

  // Offers.
  core::Offer addOffer(std::shared_ptr<OfferRecord> record);
  std::shared_ptr<OfferRecord> takeOffer(const std::string& offer_id, bool remove);
  int64_t maxFileBytes();

  // Accepting offers and restarting jobs.
  // Restarts the job of the header under a new file identifier, if it is
  // still in the queue and stands as it did when the restart was asked for
  // (not_found and busy otherwise).
  Result<core::Job> restartJob(const Context& ctx, const queue::Header& old, JobStand asked);
  std::optional<core::Account> account();

  // Sharing.
  struct ShareLinkParts {
    std::shared_ptr<Server> srv;
    SecretText link;  // holds the box key: zeroed when freed
    api::Box box;
  };
  Result<ShareLinkParts> link(const Context& ctx, const std::string& box_id);
  void confirm(const std::string& box_id);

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
  std::mutex srv_mu_;     // serialises setting up the connection; taken before mu_
  std::mutex choose_mu_;  // serialises server changes (SetServer); taken before mu_
  std::mutex add_mu_;  // guards box_locks_ (taken before mu_)
  std::map<std::string, std::shared_ptr<std::mutex>> box_locks_;  // never shrinks

  mutable std::mutex mu_;  // guards every field below
  bool started_ = false;
  bool starting_ = false;
  bool closed_ = false;
  std::function<void()> unlock_;
  std::string server_url_;
  Err server_err_;
  std::optional<core::ErrorView> connect_err_;
  std::string loop_origin_;
  // Ends the connection loop's current wait early (set while it waits).
  CancelFunc connect_wake_;
  DiskConfig disk_;
  std::shared_ptr<Server> srv_;
  std::optional<core::Account> account_;
  bool online_ = false;
  core::GraphState graph_ = core::GraphState::kNone;
  core::FilesState files_ = core::FilesState::kUnknown;
  std::set<std::string> confirmed_;    // boxes whose share link was confirmed
  std::map<std::string, Bytes> keys_;  // box keys by box id
  std::map<std::string, std::shared_ptr<OfferRecord>> offers_;
  std::vector<std::string> offer_seq_;  // offer ids, oldest first
  int64_t resumed_ = 0;
  // The upload queue: made by Start before the engine counts as started and
  // kept until the engine is destroyed, so it is read without mu_ once
  // started (its own lock guards it).
  std::unique_ptr<queue::Manager> q_;
};

}  // namespace kavelo::engine
