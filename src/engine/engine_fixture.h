// What the engine's connection and sign-in tests share: a temporary data
// directory, an event recorder, the local box server started in-process
// (in development mode, or in Entra mode behind the Microsoft fakes), and a
// door to the engine's internal helpers. The Entra mode is Linux-only: the
// sign-in code speaks only https to Microsoft's hosts, and the fake of them
// needs a TLS server, which the Windows build's test servers do not have.
#pragma once

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/session.h"
#include "base/http.h"
#include "base/log.h"
#include "core/error.h"
#include "devserver/server.h"
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "platform/fs.h"
#include "queue/header.h"
#include "queue/jobfile.h"
#include "secret/secret.h"
#ifndef _WIN32
#include "base/http_curl.h"
#include "testing/ms_identity.h"
#endif

namespace kavelo::engine {

// The engine's internal helpers, for its own tests.
struct EngineProbe {
  static Err Fail(Engine& e, const Err& err) { return e.fail(err); }
  static Err KeyError(Engine& e, const Err& err) { return e.keyError(err); }
  static Err DriveError(Engine& e, const Err& err) { return e.driveError(err); }
  static void ConnectResult(Engine& e, const std::string& origin, const Err& err) { e.connectResult(origin, err); }
  static bool HoldsKey(Engine& e, const std::string& box_id) {
    std::lock_guard lock(e.mu_);
    return e.keys_.contains(box_id);
  }
  static void CacheKey(Engine& e, const std::string& box_id) {
    std::lock_guard lock(e.mu_);
    e.keys_[box_id] = Bytes(32, 7);
  }
};

namespace enginetest {

inline const Context kCtx = Context::Background();

struct TempDir {
  TempDir() : path(platform::MakeTempDir("kavelo-engine-").value_or("/nonexistent")) {}
  ~TempDir() { platform::RemoveAll(path).Ignore(); }  // best effort in a test
  std::string path;
};

inline void ExpectCode(const Err& err, core::Code code, const std::string& message = "") {
  auto* e = core::AsError(err);
  ASSERT_NE(e, nullptr) << (err ? err.Text() : "geen fout");
  EXPECT_EQ(core::CodeName(e->code()), core::CodeName(code)) << err.Text();
  if (!message.empty()) {
    EXPECT_EQ(e->message(), message);
  }
}

// Records every event and lets a test wait for one. The waits are bounded
// so that a fault fails the test instead of hanging it.
class Recorder {
 public:
  core::EventHandler Handler() {
    return [this](const core::Event& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cond_.notify_all();
    };
  }
  std::vector<core::Event> All() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<core::Event> Of(core::EventType type) {
    std::vector<core::Event> out;
    for (auto& e : All())
      if (e.type == type) out.push_back(e);
    return out;
  }
  // Waits until pred holds for the events so far.
  bool WaitFor(const std::function<bool(const std::vector<core::Event>&)>& pred) {
    std::unique_lock lock(mu_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(events_); });
  }
  bool WaitForType(core::EventType type, size_t count = 1) {
    return WaitFor([&](const std::vector<core::Event>& all) {
      size_t n = 0;
      for (auto& e : all) n += e.type == type;
      return n >= count;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  std::vector<core::Event> events_;
};

// Waits (bounded) until cond holds, polling.
inline bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// A hook that a test sets and changes while the engine runs; the engine may
// call it from any of its threads, so the function is swapped under a lock
// and called outside it.
template <class... Args>
class HookSlot {
 public:
  void Set(std::function<void(Args...)> fn) {
    std::lock_guard lock(mu_);
    fn_ = std::move(fn);
  }
  // What goes into the engine's Hooks.
  std::function<void(Args...)> Fn() {
    return [this](Args... args) {
      std::function<void(Args...)> fn;
      {
        std::lock_guard lock(mu_);
        fn = fn_;
      }
      if (fn) fn(args...);
    };
  }

 private:
  std::mutex mu_;
  std::function<void(Args...)> fn_;
};

// A secret store whose deletions can be made to fail.
class FlakyStore final : public secret::Store {
 public:
  Err Delete(const Context& ctx, std::string_view name) override {
    if (fail_delete) return errors::New("secret: wissen geweigerd");
    return inner_->Delete(ctx, name);
  }
  Result<Bytes> Get(const Context& ctx, std::string_view name) override {
    if (fail_get) return errors::New("secret: lezen geweigerd");
    return inner_->Get(ctx, name);
  }
  Err Set(const Context& ctx, std::string_view name, ByteView value) override { return inner_->Set(ctx, name, value); }
  std::atomic<bool> fail_delete = false;
  std::atomic<bool> fail_get = false;

 private:
  std::unique_ptr<secret::Store> inner_ = secret::NewMemory();
};

inline constexpr const char* kTenant = "8f2c1d3e-0000-4000-8000-00000000a001";
inline constexpr const char* kClient = "5b1f9c2a-0000-4000-8000-00000000c001";
inline constexpr const char* kScope = "api://5b1f9c2a-0000-4000-8000-00000000c001/access_as_user";
inline constexpr const char* kBoxID = "7d1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6";

// A data directory, the local box server and an engine on both.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (engine_) engine_->Close(kCtx).Ignore();
    engine_.reset();
    server_.reset();
#ifndef _WIN32
    identity_.reset();
#endif
  }

  // The box server in development mode (entra = false) or in Entra mode
  // behind the fake Microsoft sign-in, whose tokens name Ann.
  void StartServer(bool entra = false) {
    devserver::Options o;
    o.data_dir = dir_.path + "/devserver";
    o.logger = Logger(std::make_shared<MemoryLogHandler>());
#ifdef _WIN32
    ASSERT_FALSE(entra) << "Entra mode needs the Microsoft fakes, which run on Linux only";
#else
    if (entra) {
      identity_ = testing::FakeIdentity::MustStart(kTenant, kClient);
      o.auth_mode = "entra";
      o.entra_client_id = kClient;
      o.entra_authority = identity_->Authority();
      o.entra_api_scope = kScope;
      testing::FakeIdentity* id = identity_.get();
      o.verifier = [id](std::string_view token) -> Result<devserver::User> {
        if (!id->Issued(std::string(token), "access_as_user")) return errors::New("onbekend token");
        return devserver::User{"ann@example.org", "Ann", kTenant};
      };
    }
#endif
    auto s = devserver::Server::Start(std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    server_ = std::move(*s);
  }

  Options BaseOptions() {
    Options o;
    o.version = "1.2.3";
    o.data_dir = dir_.path + "/Kavelo";
    o.secrets = secrets_;
    o.allow_dev = true;
    o.logger = Logger(logs_);
    if (server_) o.default_server_url = server_->Origin();
    o.http = http::NewDefaultClient();
#ifndef _WIN32
    if (identity_) {
      o.http = http::NewCurlClient(testing::ClientOptions({&identity_->server()}));
      auto hc = o.http;
      o.open_browser = [this, hc](const std::string& address) -> Err {
        if (browser_) return browser_(address);
        auto page = testing::Browse(*hc, address);
        if (!page.error.empty()) return errors::New(page.error);
        return {};
      };
    }
#endif
    return o;
  }

  Hooks FastHooks() {
    Hooks h;
    h.connect_backoff = std::chrono::milliseconds(5);
    h.probe_interval = probe_interval_;
    h.backoff = std::chrono::milliseconds(1);
    h.max_backoff = std::chrono::milliseconds(4);
    h.retry_interval = std::chrono::hours(1);
    h.key_read = key_read_.Fn();
    h.describe_local = describe_local_.Fn();
    h.start_thread = start_thread_;
    return h;
  }

  Engine& StartEngine(Options o) {
    engine_ = std::make_unique<Engine>(std::move(o), FastHooks());
    unsub_ = engine_->Subscribe(events_.Handler());
    Err err = engine_->Start(kCtx);
    EXPECT_FALSE(err) << err.Text();
    return *engine_;
  }
  Engine& StartEngine() { return StartEngine(BaseOptions()); }

  // Waits until the engine announced its connection to the server.
  void WaitConnected(const std::string& auth_mode) {
    ASSERT_TRUE(events_.WaitFor([&](const std::vector<core::Event>& all) {
      for (auto& ev : all)
        if (ev.type == core::EventType::kStatus && std::get<core::Status>(ev.data).auth_mode == auth_mode) return true;
      return false;
    }));
  }

  core::Status StatusNow() {
    auto s = engine_->Status(kCtx);
    EXPECT_TRUE(s.has_value());
    return s.value_or(core::Status{});
  }

  // Writes config.json naming this server and Ann's account.
  // (The development server names Ann "ann" in the tenant "dev".)
  void SaveAnn(const std::string& server, const std::string& tenant = "dev") {
    ASSERT_FALSE(platform::MakeDirs(dir_.path + "/Kavelo", 0700));
    ASSERT_FALSE(writeConfig(dir_.path + "/Kavelo", server, core::Account{"ann@example.org", "ann", tenant}));
  }

  // Journals n queued jobs of this server and account, as a previous run
  // would have left them.
  void SeedJobs(const std::string& server, const std::string& account, int n) {
    for (int i = 0; i < n; ++i) {
      std::string path = dir_.path + "/file" + std::to_string(i) + ".txt";
      std::ofstream(path) << "inhoud " << i;
      queue::Header h;
      h.file_id = NewID().value_or("");
      h.box_id = kBoxID;
      h.server = server;
      h.account = account;
      h.origin = "local";
      h.name = "file" + std::to_string(i) + ".txt";
      h.size = 8;
      h.chunks = 1;
      h.added_at = Time(std::chrono::seconds(1767225600 + i));
      h.path = path;
      auto f = queue::CreateJobFile(dir_.path + "/Kavelo/queue", h);
      ASSERT_TRUE(f.has_value()) << f.error().Text();
      (*f)->Close().Ignore();
    }
  }

  TempDir dir_;
  std::shared_ptr<MemoryLogHandler> logs_ = std::make_shared<MemoryLogHandler>();
  std::shared_ptr<FlakyStore> secrets_ = std::make_shared<FlakyStore>();
  std::function<Err(const std::string&)> browser_;  // replaces the test's browser when set
  HookSlot<const std::string&> key_read_;            // the engine's key_read hook
  HookSlot<const std::string&> describe_local_;      // its describe_local hook
  std::function<std::thread(std::function<void()>)> start_thread_;  // its start_thread, set before the start
  Duration probe_interval_ = std::chrono::hours(1);  // the tests of the probe set their own
#ifndef _WIN32
  std::unique_ptr<testing::FakeIdentity> identity_;
#endif
  std::unique_ptr<devserver::Server> server_;
  Recorder events_;
  core::Unsubscribe unsub_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace enginetest
}  // namespace kavelo::engine
