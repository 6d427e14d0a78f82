// The server connection: the configuration fetch and its failures, the
// background connection loop, server changes during a slow set-up, and the
// connection error that Status shows.
#include <atomic>
#include <thread>

#include "engine/engine_fixture.h"
#include "testing/test_server.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;

constexpr const char* kDevConfig =
    R"({"authMode":"dev","chunkSize":4194304,"maxFileBytes":100,"maxBoxBytes":1000,"maxExpiryDays":30})";

class ConnectTest : public EngineTest {};

TEST_F(ConnectTest, ConfigurationOfADevelopmentServer) {
  StartServer();
  Engine& e = StartEngine();
  // Nobody to restore yet, so the loop ends silently; a user operation
  // makes the connection on first use.
  ExpectCode(e.SignIn(kCtx), Code::kSigninFailed, "Deze server staat in ontwikkelmodus: log in met een e-mailadres.");
  core::Status s = StatusNow();
  EXPECT_EQ(s.server_url, server_->Origin());
  EXPECT_EQ(s.auth_mode, "dev");
  EXPECT_EQ(s.limits.chunk_size, 4194304);
  EXPECT_EQ(s.limits.max_expiry_days, 30);
  EXPECT_TRUE(s.online);
  EXPECT_FALSE(s.connect_error);
  EXPECT_FALSE(s.account);
  EXPECT_EQ(s.graph, core::GraphState::kNone);
}

TEST_F(ConnectTest, DevelopmentServerRefusedWithoutAllowDev) {
  // Without allow_dev only an https address is taken at all, and the
  // Windows test servers speak no TLS.
  if (!testing::kTestTLS) GTEST_SKIP() << "needs a TLS test server";
  auto box = testing::TestServer::MustStart({.tls = true, .host_names = {"box.example.test"}});
  box->Handle("GET", "/api/v1/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kDevConfig, "application/json");
  });
  Options o = BaseOptions();
  o.allow_dev = false;
  o.default_server_url = "https://box.example.test";
  o.http = testing::NewClient({box.get()});
  Engine& e = StartEngine(o);
  ExpectCode(e.SignIn(kCtx), Code::kDevRefused,
             "Deze server staat in ontwikkelmodus. Deze versie van Kavelo werkt daar niet mee.");
  ExpectCode(e.SignInDev(kCtx, "ann@example.org"), Code::kDevRefused,
             "Inloggen met alleen een e-mailadres kan niet in deze versie van Kavelo.");
  EXPECT_EQ(StatusNow().auth_mode, "");  // no connection is kept
}

TEST_F(ConnectTest, PlainHTTPOnlyOnLoopbackAndOnlyWithAllowDev) {
  struct Case {
    std::string address;
    bool allow_dev;
    bool accepted;
  } cases[] = {
      {"http://localhost:8080", false, false},
      {"http://localhost:8080", true, true},
      {"http://127.0.0.1:9", true, true},
      {"http://box.example.org:8080", true, false},
      {"http://box.example.org:8080", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    TempDir dir;
    Options o = BaseOptions();
    o.data_dir = dir.path;
    o.allow_dev = c.allow_dev;
    Engine e(o, FastHooks());
    ASSERT_FALSE(e.Start(kCtx));
    auto s = e.SetServer(kCtx, c.address);
    if (c.accepted) {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_EQ(s->server_url, c.address);
    } else {
      ExpectCode(s.error(), Code::kServerInvalid, "Het adres van de server klopt niet. Het moet beginnen met https://.");
    }
    e.Close(kCtx).Ignore();
  }
}

// A box server that answers /config with a fixed status and counts the
// requests.
struct ConfigServer {
  explicit ConfigServer(int status) : server(testing::TestServer::MustStart()) {
    server->Handle("GET", "/api/v1/config", [this, status](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status;
      res.set_content(R"({"error":"nope"})", "application/json");
    });
  }
  std::unique_ptr<testing::TestServer> server;
  std::atomic<int> requests = 0;
};

TEST_F(ConnectTest, AnAddressWithoutAKaveloServer) {
  ConfigServer box(404);
  Options o = BaseOptions();
  o.default_server_url = box.server->Origin();
  Engine& e = StartEngine(o);
  Err err = e.SignIn(kCtx);
  ExpectCode(err, Code::kServerInvalid, "Op dit adres staat geen bruikbare Kavelo-server.");
  EXPECT_TRUE(core::AsError(err)->cause());
  EXPECT_FALSE(core::AsError(err)->retryable());
  // The loop does not retry such an answer: it waits for the user.
  ASSERT_TRUE(Eventually([&] { return logs_->Has("stil inloggen niet gelukt"); }));
  ASSERT_TRUE(events_.WaitFor([](const std::vector<core::Event>& all) {
    for (auto& ev : all)
      if (ev.type == core::EventType::kStatus && std::get<core::Status>(ev.data).connect_error) return true;
    return false;
  }));
  core::Status s = StatusNow();
  ASSERT_TRUE(s.connect_error);
  EXPECT_EQ(s.connect_error->code, Code::kServerInvalid);
  EXPECT_EQ(s.connect_error->message, "Op dit adres staat geen bruikbare Kavelo-server.");
}

TEST_F(ConnectTest, AFailingServerIsRetriedByTheLoop) {
  ConfigServer box(503);
  Options o = BaseOptions();
  o.default_server_url = box.server->Origin();
  Engine& e = StartEngine(o);
  // The loop keeps asking (5, 10, 20 ms ...).
  ASSERT_TRUE(Eventually([&] { return box.requests.load() >= 3; }));
  Err err = e.SignIn(kCtx);
  ExpectCode(err, Code::kServer, "De server gaf een fout. Probeer het later opnieuw.");
  EXPECT_TRUE(core::AsError(err)->retryable());
  core::Status s = StatusNow();
  ASSERT_TRUE(s.connect_error);
  EXPECT_EQ(s.connect_error->code, Code::kServer);
  EXPECT_TRUE(s.connect_error->retryable);
  EXPECT_TRUE(s.online);  // the server answered, if badly
  // The same failure again and again is reported once.
  size_t with_error = 0;
  for (auto& ev : events_.Of(core::EventType::kStatus)) with_error += std::get<core::Status>(ev.data).connect_error.has_value();
  EXPECT_EQ(with_error, 1u);
  EXPECT_FALSE(logs_->Has("stil inloggen niet gelukt"));

  // Reconnect reports the failure in the status, not as its own error.
  auto r = e.Reconnect(kCtx);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->connect_error);
  EXPECT_EQ(r->connect_error->code, Code::kServer);
}

// Started while the server is down, with a saved sign-in: the status keeps
// the saved account and the queue shows its jobs waiting for the connection.
// Once the server answers again, the probe notices it within its interval,
// and the restore goes on at once although the loop's back-off is an hour.
TEST_F(ConnectTest, ASavedSignInWaitsForTheServerThenGoesOn) {
  StartServer();
  const std::string origin = server_->Origin();
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  server_.reset();  // down before the start
  SaveAnn(origin);
  SeedJobs(origin, "dev/ann@example.org", 2);

  Hooks hooks = FastHooks();
  hooks.connect_backoff = std::chrono::hours(1);
  hooks.probe_interval = std::chrono::milliseconds(10);
  engine_ = std::make_unique<Engine>(BaseOptions(), hooks);
  unsub_ = engine_->Subscribe(events_.Handler());
  ASSERT_FALSE(engine_->Start(kCtx));
  ASSERT_TRUE(Eventually([&] { return StatusNow().saved_account.has_value(); }));
  core::Status s = StatusNow();
  EXPECT_FALSE(s.account);
  EXPECT_EQ(s.saved_account->email, "ann@example.org");
  EXPECT_FALSE(s.online);
  ASSERT_TRUE(s.connect_error);
  EXPECT_EQ(s.connect_error->code, Code::kOffline);
  ASSERT_TRUE(Eventually([&] {
    auto jobs = engine_->Jobs(kCtx);
    if (!jobs || jobs->size() != 2) return false;
    for (auto& j : *jobs)
      if (j.state != core::JobState::kWaiting || j.wait != core::WaitReason::kOffline) return false;
    return true;
  }));

  devserver::Options o;
  o.data_dir = dir_.path + "/devserver";
  o.port = port;
  o.logger = Logger(std::make_shared<MemoryLogHandler>());
  auto up = devserver::Server::Start(std::move(o));
  ASSERT_TRUE(up.has_value()) << up.error().Text();
  server_ = std::move(*up);
  ASSERT_TRUE(Eventually([&] { return StatusNow().account.has_value(); }));
  s = StatusNow();
  EXPECT_EQ(s.account->email, "ann@example.org");
  EXPECT_FALSE(s.saved_account);
  EXPECT_TRUE(s.online);
  EXPECT_FALSE(s.connect_error);
}

// What the settings screen relies on: a new address is saved whatever is
// there, and the Reconnect right after it tells whether a Kavelo server
// answers (connected), nothing answers (offline, tried again by the loop)
// or something else answers (server_invalid).
TEST_F(ConnectTest, ANewAddressIsSavedAndReconnectTellsWhatAnswersThere) {
  StartServer();
  std::string nothing;
  {
    auto gone = testing::TestServer::MustStart();
    nothing = gone->Origin();
  }
  ConfigServer other(404);
  struct Case {
    std::string address;
    std::string auth_mode;
    std::optional<Code> error;
  };
  const std::vector<Case> cases = {
      {nothing, "", Code::kOffline},
      {other.server->Origin(), "", Code::kServerInvalid},
      {server_->Origin(), "dev", std::nullopt},
  };
  Engine& e = StartEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto set = e.SetServer(kCtx, c.address);
    ASSERT_TRUE(set.has_value()) << set.error().Text();
    EXPECT_EQ(readConfig(dir_.path + "/Kavelo").server_url, c.address);
    auto s = e.Reconnect(kCtx);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    EXPECT_EQ(s->server_url, c.address);
    EXPECT_EQ(s->auth_mode, c.auth_mode);
    EXPECT_EQ(s->connect_error.has_value(), c.error.has_value());
    if (c.error && s->connect_error) {
      EXPECT_EQ(s->connect_error->code, *c.error);
    }
  }
}

TEST_F(ConnectTest, ServerChangedDuringASlowConfigurationFetch) {
  auto slow = testing::TestServer::MustStart();
  std::mutex mu;
  std::condition_variable cond;
  bool entered = false, release = false;
  slow->Handle("GET", "/api/v1/config", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    entered = true;
    cond.notify_all();
    cond.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    res.set_content(kDevConfig, "application/json");
  });
  ConfigServer other(404);

  Options o = BaseOptions();
  o.default_server_url = slow->Origin();
  Engine& e = StartEngine(o);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  // The change does not wait for the slow set-up.
  auto s = e.SetServer(kCtx, other.server->Origin());
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cond.notify_all();

  // The slow fetch's caller (the loop) gave up with busy; the new choice's
  // loop found no Kavelo server there.
  ASSERT_TRUE(Eventually([&] {
    for (auto& r : logs_->Records())
      if (r.msg == "stil inloggen niet gelukt" && r.Attr("code") == "busy") return true;
    return false;
  }));
  ASSERT_TRUE(Eventually([&] { return StatusNow().connect_error.has_value(); }));
  core::Status now = StatusNow();
  EXPECT_EQ(now.server_url, other.server->Origin());
  EXPECT_EQ(now.auth_mode, "");  // the old connection was discarded
  EXPECT_EQ(now.connect_error->code, Code::kServerInvalid);
}

TEST_F(ConnectTest, TheSameConnectionErrorIsAnnouncedOnce) {
  auto never = testing::TestServer::MustStart();
  never->Handle("GET", "/api/v1/config", [&](const httplib::Request&, httplib::Response& res) {
    never->WaitUntilStopped(std::chrono::seconds(20));
    res.status = 503;
  });
  Options o = BaseOptions();
  o.default_server_url = never->Origin();
  Engine& e = StartEngine(o);
  const std::string origin = never->Origin();
  events_.Clear();

  Err offline = core::NewError(Code::kOffline, "Geen verbinding met de server.", true, errors::New("weg"));
  EngineProbe::ConnectResult(e, origin, offline);
  EngineProbe::ConnectResult(e, origin, core::NewError(Code::kOffline, "Geen verbinding met de server.", true));
  // Being signed out, a server change and a cancellation are no connection problems.
  EngineProbe::ConnectResult(e, origin, core::NewError(Code::kBusy, "Even wachten.", true));
  EngineProbe::ConnectResult(e, origin, errors::Canceled);
  EngineProbe::ConnectResult(e, "https://other.example", core::NewError(Code::kServer, "anders"));
  EngineProbe::ConnectResult(e, origin, core::NewError(Code::kOffline, "Iets anders.", true));
  EngineProbe::ConnectResult(e, origin, core::NewError(Code::kNotSignedIn, "Niet ingelogd."));
  EngineProbe::ConnectResult(e, origin, {});

  e.Close(kCtx).Ignore();
  std::vector<std::optional<core::ErrorView>> seen;
  for (auto& ev : events_.Of(core::EventType::kStatus)) seen.push_back(std::get<core::Status>(ev.data).connect_error);
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0]->message, "Geen verbinding met de server.");
  EXPECT_TRUE(seen[0]->retryable);
  ASSERT_TRUE(seen[1]);
  EXPECT_EQ(seen[1]->message, "Iets anders.");
  EXPECT_FALSE(seen[2]);
}

TEST_F(ConnectTest, SetServerIsRefusedWhileJobsAreQueued) {
  StartServer();
  const std::string origin = server_->Origin();
  SaveAnn(origin);
  Options o = BaseOptions();
  o.default_server_url = "";
  Engine& e = StartEngine(o);
  ASSERT_TRUE(Eventually([&] { return StatusNow().account.has_value(); }));  // restored silently
  // A job of a box the server does not know would be dropped while signed
  // in; journalled now, it is loaded by the sign-out and waits.
  SeedJobs(origin, "dev/ann@example.org", 1);
  ASSERT_FALSE(e.SignOut(kCtx));
  ASSERT_FALSE(StatusNow().account);

  // Signed out, but the account's job is still in the queue (in whatever state).
  std::string before = platform::ReadFile(dir_.path + "/Kavelo/config.json", 1 << 16).value_or("");
  ExpectCode(e.SetServer(kCtx, "https://elders.example").error(), Code::kBusy,
             "Het adres kan alleen worden gewijzigd als je bent uitgelogd en er geen uploads in de wachtrij staan.");
  EXPECT_EQ(StatusNow().server_url, origin);
  EXPECT_EQ(platform::ReadFile(dir_.path + "/Kavelo/config.json", 1 << 16).value_or(""), before);
}

TEST_F(ConnectTest, SetServerIsRefusedWhileSignedIn) {
  StartServer();
  Engine& e = StartEngine();
  ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
  ExpectCode(e.SetServer(kCtx, "https://elders.example").error(), Code::kBusy);
  ASSERT_FALSE(e.SignOut(kCtx));
  auto s = e.SetServer(kCtx, "https://elders.example");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->auth_mode, "");
  EXPECT_FALSE(s->online);
}

}  // namespace
}  // namespace kavelo::engine::enginetest
