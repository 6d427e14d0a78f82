/*
 * Tests the engine's lifecycle, data directory lock, server choice, online state and local file
 * offers, using temporary directories, a memory secret store and a fake HTTP client. A test fills
 * its options with BaseOptions, builds an engine, and calls Start before the operations it checks.
 * ExpectError compares failures by code and exact Dutch message. Events gathers the status events
 * under a lock, so a test can wait for one or count them after Close has drained the dispatcher.
 * The fake client holds back the server's configuration, so with a valid address the background
 * connection reports nothing while a test runs.
 */
#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "secret/secret.h"
#include "platform/fs.h"

namespace kavelo::engine {
namespace {

namespace fs = std::filesystem;
using core::Code;

// A temporary directory removed with the scope. Declare it before the engine: locals are destroyed
// in reverse order, so the engine has let go of its files by the time the directory is deleted.
struct Dir {
  // If no directory can be made, the fallback keeps the path absolute, so files derived from it do
  // not land in the working directory.
  Dir() : path(platform::MakeTempDir("kavelo-engine-test-").value_or("/nonexistent")) {}
  ~Dir() { platform::RemoveAll(path).Ignore(); }  // best effort in a test
  std::string path;
};

// Binary mode keeps Windows from rewriting line ends. The temporary stream is flushed and closed
// at the end of the statement, so an engine started on the next line reads the whole file.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fake HTTP client: answers 503, or fails like the network when asked to.
// The engine's own request for the server's configuration never gets an
// answer: it waits until its context ends, so the background connection
// stays quiet.
class FakeHTTP final : public http::Client {
 public:
  // The context is checked first, so a request cancelled before it is sent fails with the
  // context's own error and not with a network error. FollowsOnlyTheChosenServer depends on that
  // difference.
  Result<http::Response> Do(const Context& ctx, const http::Request& req) override {
    if (Err e = ctx.Err()) return e;
    // The User-Agent tells the engine's own request from one a test sends to the same path.
    // Without that test, a request made by hand to /api/v1/config would hang here instead of
    // getting its 503.
    if (req.url.ends_with("/api/v1/config") && req.headers.Get("User-Agent").starts_with("Kavelo-Desktop/")) {
      Sleep(ctx, std::chrono::hours(1)).Ignore();  // returns when ctx ends
      return ctx.Err();
    }
    // The whole URL is searched, host included, so a test picks a network failure by putting
    // "fail" anywhere in the address.
    if (req.url.find("fail") != std::string::npos) return http::NewNetworkError("connection refused");
    http::Response r;
    r.status = 503;  // any answer counts as reachable
    return r;
  }
};

// Options that build and start as they are, provided dir is absolute. No server address is set, so
// an engine made from them alone has no server, and a test that needs one sets the policy or
// default address itself.
Options BaseOptions(const std::string& dir) {
  Options o;
  o.version = "1.2.3";
  o.data_dir = dir;
  o.secrets = secret::NewMemory();
  o.http = std::make_shared<FakeHTTP>();
  return o;
}

// Builds the engine without starting it. A refusal is recorded as a test failure with the error's
// text, and the result is then null.
std::unique_ptr<core::Core> Make(Options o) {
  auto e = New(std::move(o));
  EXPECT_TRUE(e.has_value()) << e.error().Text();
  return e ? std::move(*e) : nullptr;
}

void ExpectError(const Err& err, Code code, const std::string& message) {
  auto* e = core::AsError(err);
  // ASSERT leaves this helper alone, not the test that called it. It is needed because the next
  // lines read through e.
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->code(), code) << err.Text();
  EXPECT_EQ(e->message(), message);
}

// Collects status events.
struct Events {
  std::mutex mu;
  std::condition_variable cond;
  std::vector<core::Status> statuses;
  // The handler keeps a pointer to this object, not a copy. It takes the lock for the push because
  // the test may be waiting on the same list in ConnectError or emptying it in Take.
  core::EventHandler Handler() {
    return [this](const core::Event& e) {
      // Must come before std::get below, which throws when the event carries another kind of data.
      if (e.type != core::EventType::kStatus) return;
      std::lock_guard lock(mu);
      statuses.push_back(std::get<core::Status>(e.data));
      cond.notify_all();
    };
  }
  // The first status with a connection error (bounded, so a fault fails
  // the test instead of hanging it).
  std::optional<core::ErrorView> ConnectError() {
    std::unique_lock lock(mu);
    std::optional<core::ErrorView> found;
    // The condition is evaluated before the first wait, so an error that arrived before this call
    // is found at once. After 20 seconds without one, found is still empty and the caller's ASSERT
    // fails.
    cond.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& s : statuses)
        if (s.connect_error) found = s.connect_error;
      return found.has_value();
    });
    return found;
  }
  // Hands the collected statuses to the caller. Tests that count events call it after Close, when
  // no queued event can still be on its way.
  std::vector<core::Status> Take() {
    std::lock_guard lock(mu);
    return std::move(statuses);
  }
};

// An absolute path of this system that no test makes.
#ifdef _WIN32
constexpr const char* kNeverMade = "C:\\kavelo-never-made";
#else
constexpr const char* kNeverMade = "/tmp/kavelo-never-made";
#endif

TEST(NewWithHooks, RefusesMissingOptions) {
  // Everything except the directory is valid here, so each step below has one option to be refused
  // for. The same options are changed and used again after each New.
  Options o = BaseOptions("");
  ExpectError(New(o).error(), Code::kInvalidInput, "De gegevensmap is niet ingesteld.");
  o.data_dir = "relative/dir";
  ExpectError(New(o).error(), Code::kInvalidInput, "De gegevensmap is niet ingesteld.");
  o.data_dir = kNeverMade;
  o.secrets = nullptr;
  auto r = New(o);
  ExpectError(r.error(), Code::kSecretStore, "Er is geen sleutelopslag beschikbaar op dit systeem.");
  // Nothing underneath failed, an option was just absent, so the error carries no cause.
  EXPECT_FALSE(core::AsError(r.error())->cause());
  o.secrets = secret::NewMemory();
  ASSERT_TRUE(New(o).has_value());
  EXPECT_FALSE(fs::exists(kNeverMade));  // building touches no disk
}

// Every absolute path of the system is a data directory, a Windows share
// (a roaming profile's folder) among them; building touches none of them.
TEST(NewWithHooks, TakesEveryAbsoluteDataDir) {
  for (const char* dir : {
#ifdef _WIN32
           "\\\\server\\share\\Zo\xc3\xab\\Kavelo", "//server/share/Kavelo", "C:/Users/Zo\xc3\xab/Kavelo",
#else
           "/home/zo\xc3\xab/.config/Kavelo",
#endif
       }) {
    auto r = New(BaseOptions(dir));
    EXPECT_TRUE(r.has_value()) << dir;
  }
}

TEST(Lifecycle, StartUseAndClose) {
  Dir dir;
  // Neither "deeper" nor "Kavelo" exists yet, so Start has to create both levels.
  std::string data = dir.path + "/deeper/Kavelo";
  auto e = Make(BaseOptions(data));
  const Context ctx = Context::Background();

  // Before Start the calls are refused with an error of their own, which differs from the one
  // given after Close.
  ExpectError(e->Status(ctx).error(), Code::kInternal, "De kern is nog niet gestart.");
  ExpectError(e->ListBoxes(ctx).error(), Code::kInternal, "De kern is nog niet gestart.");

  ASSERT_FALSE(e->Start(ctx));
  // The directory must be open to its owner alone. If the mode cannot be read, the 0 given instead
  // fails the comparison.
  EXPECT_EQ(platform::ModeOf(data).value_or(0), 0700u);
  EXPECT_TRUE(fs::exists(data + "/lock"));
  EXPECT_FALSE(fs::exists(data + "/config.json"));  // Start never writes the configuration
  // A second Start is refused without disturbing the running engine, as the Status call that
  // follows shows.
  ExpectError(e->Start(ctx), Code::kBusy, "De kern is al gestart.");

  auto status = e->Status(ctx);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->version, "1.2.3");
  // No configuration has been received, so the sign-in mode and the limits still have their empty
  // values.
  EXPECT_EQ(status->auth_mode, "");
  EXPECT_EQ(status->limits, core::Limits{});
  EXPECT_FALSE(status->online);
  EXPECT_FALSE(status->account);

  // The same call failed earlier because the engine had not started. It now gets past that check
  // and stops at the missing server.
  ExpectError(e->ListBoxes(ctx).error(), Code::kServerInvalid, "Er is geen server ingesteld.");

  EXPECT_FALSE(e->Close(ctx));
  // Closing twice is allowed, and the second call succeeds as well.
  EXPECT_FALSE(e->Close(ctx));
  Err after = e->Status(ctx).error();
  ExpectError(after, Code::kInternal, "De kern is afgesloten.");
  // An error caused by shutdown also counts as a cancellation, so a caller can tell it from a real
  // failure.
  EXPECT_TRUE(errors::IsCancellation(after));
  // A closed engine cannot be started again. Using the directory once more takes a new engine.
  ExpectError(e->Start(ctx), Code::kBusy, "De kern is al gestart.");
}

// Files are offered by the paths of this system as its file dialogs and
// drops give them: in folders named beyond ASCII, with either separator on
// Windows, and on a share there. Each path is cleaned by its letters, and
// a path that is not absolute refuses the whole offer.
TEST(LocalOffers, PathsAsThisSystemWritesThem) {
  Dir dir;
  auto e = Make(BaseOptions(dir.path + "/data"));
  const Context ctx = Context::Background();
  ASSERT_FALSE(e->Start(ctx));
  const std::string zoe = "Zo\xc3\xab", parcel = "\xf0\x9f\x93\xa6.txt";
#ifdef _WIN32
  const std::string sep = "\\";
  // The second and third forms look rooted but are not absolute: one lacks a drive and the other
  // is relative to the current directory of drive C.
  const std::vector<std::string> relative = {"relatief.txt", "\\zonder-schijf.txt", "C:relatief.txt", ""};
#else
  const std::string sep = "/";
  const std::vector<std::string> relative = {"relatief.txt", "./a.txt", ""};
#endif
  const std::string folder = dir.path + sep + zoe;
  ASSERT_FALSE(platform::MakeDirs(folder));
  // Three bytes, which is the size the offer must report below.
  ASSERT_FALSE(platform::WriteFileAtomic(folder + sep + parcel, AsBytes(std::string("abc"))));

  // Three paths that need cleaning: "/./" disappears, the trailing "//" is dropped, and "weg/.."
  // cancels out although no folder "weg" exists. The offer succeeds as a whole, while the folder
  // and the file that is not there are rejected item by item.
  auto o = e->OfferPaths(ctx, core::OfferOrigin::kDrop,
                         {folder + "/./" + parcel, folder + "//", folder + "/weg/../weg.txt"});
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  ASSERT_EQ(o->items.size(), 3u);
  EXPECT_EQ(o->items[0].path, folder + sep + parcel);
  EXPECT_EQ(o->items[0].name, parcel);
  EXPECT_EQ(o->items[0].size, 3);
  EXPECT_EQ(o->items[0].reject, core::RejectReason::kNone);
  EXPECT_EQ(o->items[1].path, folder);
  EXPECT_EQ(o->items[1].name, zoe);
  EXPECT_EQ(o->items[1].reject, core::RejectReason::kFolder);
  EXPECT_EQ(o->items[2].path, folder + sep + "weg.txt");
  EXPECT_EQ(o->items[2].reject, core::RejectReason::kNotFound);

#ifdef _WIN32
  // The ".." removes "map", and the two leading slashes must survive as the start of a share's
  // path: //server/share/map/../x.txt becomes \\server\share\x.txt.
  o = e->OfferPaths(ctx, core::OfferOrigin::kShell, {"//server/share/map/../" + zoe + ".txt"});
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->items[0].path, "\\\\server\\share\\" + zoe + ".txt");
  EXPECT_EQ(o->items[0].name, zoe + ".txt");
  EXPECT_NE(o->items[0].reject, core::RejectReason::kNone);  // no such server
  // Invalid UTF-8 names no file of this system.
  o = e->OfferPaths(ctx, core::OfferOrigin::kShell, {folder + "\\a\xff.txt"});
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->items[0].reject, core::RejectReason::kUnreadable);
#endif
  // The first path is a good one each time, so the refusal shows that one bad path sinks the whole
  // offer, unlike a missing file, which is rejected on its own.
  for (const std::string& p : relative)
    ExpectError(e->OfferPaths(ctx, core::OfferOrigin::kShell, {folder + sep + parcel, p}).error(),
                Code::kInvalidInput, "Een bestand is niet met een volledig pad aangeboden.");
  EXPECT_FALSE(e->Close(ctx));
}

// When the system gives no thread for the engine's background loops, the
// engine still starts and answers, and Close does not wait for loops that
// never ran.
TEST(Lifecycle, BackgroundLoopsThatCannotStartLeaveCloseFree) {
  Dir dir;
  Hooks hooks;
  std::atomic<int> refused{0};
  // Fails the way std::thread does when the system has no thread to give. The counter is atomic
  // because the hook may be called from more than one thread.
  hooks.start_thread = [&refused](std::function<void()>) -> std::thread {
    ++refused;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  };
  auto log = std::make_shared<MemoryLogHandler>();
  Options o = BaseOptions(dir.path);
  o.logger = Logger(log);
  auto made = NewWithHooks(std::move(o), std::move(hooks));
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  auto& e = *made;
  const Context ctx = Context::Background();
  ASSERT_FALSE(e->Start(ctx));
  EXPECT_GE(refused.load(), 1);
  EXPECT_TRUE(e->Status(ctx).has_value());
  EXPECT_TRUE(log->Has("de opruimer van aanbiedingen start niet"));
  // Close waits until the count of background tasks is zero. A loop still counted after its thread
  // was refused would make this call hang.
  EXPECT_FALSE(e->Close(ctx));
}

// Close on an engine that never started leaves no mark: it does not count as closed, and Start
// still works.
TEST(Lifecycle, CloseBeforeStartDoesNothing) {
  Dir dir;
  auto e = Make(BaseOptions(dir.path));
  EXPECT_FALSE(e->Close(Context::Background()));
  ASSERT_FALSE(e->Start(Context::Background()));
  EXPECT_TRUE(e->Status(Context::Background()).has_value());
}

TEST(Lifecycle, AFailedStartMayBeTriedAgain) {
  Dir dir;
  // A plain file stands where a parent directory is needed, so creating the data directory must
  // fail.
  WriteText(dir.path + "/in-the-way", "x");
  auto e = Make(BaseOptions(dir.path + "/in-the-way/Kavelo"));
  Err err = e->Start(Context::Background());
  ExpectError(err, Code::kInternal, "De gegevensmap kan niet worden aangemaakt.");
  EXPECT_TRUE(core::AsError(err)->cause());
  // The failed Start must put the engine back to not started. If it stayed marked as starting or
  // started, the retry below would be refused as busy.
  ExpectError(e->Status(Context::Background()).error(), Code::kInternal, "De kern is nog niet gestart.");

  ASSERT_FALSE(platform::Remove(dir.path + "/in-the-way"));
  EXPECT_FALSE(e->Start(Context::Background()));
}

TEST(Lifecycle, ALockThatCannotBeTakenIsInternal) {
  Dir dir;
  ASSERT_FALSE(platform::MakeDirs(dir.path + "/lock/x"));  // the lock file is a directory
  auto e = Make(BaseOptions(dir.path));
  // Failing to take the lock is not the same as finding it held: this must not be reported as
  // already_running, which would tell the user that another Kavelo is open.
  ExpectError(e->Start(Context::Background()), Code::kInternal, "De gegevensmap kan niet worden vergrendeld.");
}

TEST(Lifecycle, TwoEnginesInOneProcess) {
  Dir dir;
  const Context ctx = Context::Background();
  auto first = Make(BaseOptions(dir.path));
  ASSERT_FALSE(first->Start(ctx));

  auto second = Make(BaseOptions(dir.path));
  Err err = second->Start(ctx);
  ExpectError(err, Code::kAlreadyRunning, "Kavelo draait al met deze gegevensmap.");
  EXPECT_FALSE(core::AsError(err)->cause());
  // The second engine never got the lock, so neither closing nor destroying it may release the one
  // the first engine holds. The third engine then checks that the directory is still taken.
  EXPECT_FALSE(second->Close(ctx));
  second.reset();

  // The first is untouched: it still holds the directory and serves.
  EXPECT_TRUE(first->Status(ctx).has_value());
  auto third = Make(BaseOptions(dir.path));
  ExpectError(third->Start(ctx), Code::kAlreadyRunning, "Kavelo draait al met deze gegevensmap.");

  EXPECT_FALSE(first->Close(ctx));
  // Closing the first engine frees the directory at once, and the third can start even though its
  // earlier attempt failed.
  EXPECT_FALSE(third->Start(ctx));
  EXPECT_FALSE(third->Close(ctx));
}

// Runs the lock helper on dir in a process of its own and returns its exit code: 0 started, 3
// directory held, 4 other failure.
int RunHelper(const std::string& dir) {
#ifdef _WIN32
  // cmd.exe takes the outer quotes off and keeps the inner ones; system()
  // gives the exit code itself.
  std::string cmd = std::string("\"\"") + KAVELO_ENGINE_LOCK_HELPER + "\" \"" + dir + "\"\"";
  return std::system(cmd.c_str());
#else
  std::string cmd = std::string("'") + KAVELO_ENGINE_LOCK_HELPER + "' '" + dir + "'";
  int rc = std::system(cmd.c_str());
  // On POSIX, system() returns a wait status from which the exit code must be extracted. A helper
  // that did not exit normally gives -1, which matches none of its codes.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
}

TEST(Lifecycle, TwoEnginesInTwoProcesses) {
  Dir dir;
  const Context ctx = Context::Background();
  auto first = Make(BaseOptions(dir.path));
  ASSERT_FALSE(first->Start(ctx));
  EXPECT_EQ(RunHelper(dir.path), 3);  // already_running
  EXPECT_TRUE(first->Status(ctx).has_value());
  EXPECT_FALSE(first->Close(ctx));
  // The lock is gone for other processes too once Close returns, so the same helper now starts.
  EXPECT_EQ(RunHelper(dir.path), 0);
}

TEST(ServerChoice, PolicyThenConfigurationThenDefault) {
  const std::string kNotHTTPS = "Het adres van de server klopt niet. Het moet beginnen met https://.";
  // One row holds the three sources of the address and the outcome. The policy wins over the
  // configuration file, which wins over the default, and want_locked is true just in the rows with
  // a policy.
  struct Case {
    std::string policy, config, fallback;
    std::string want_url;
    bool want_locked;
    std::string want_connect_error;  // what the background connection reports; empty: none
  } cases[] = {
      {"", "", "https://default.example", "https://default.example", false, ""},
      {"", R"({"v":1,"serverUrl":"https://Chosen.Example/"})", "https://default.example", "https://chosen.example",
       false, ""},
      {"https://policy.example", R"({"v":1,"serverUrl":"https://chosen.example"})", "https://default.example",
       "https://policy.example", true, ""},
      // Another format version is ignored.
      {"", R"({"v":2,"serverUrl":"https://chosen.example","account":{"email":"a@b.nl"}})",
       "https://default.example", "https://default.example", false, ""},
      // An invalid choice leaves no server; the policy still locks it.
      {"http://policy.example", "", "https://default.example", "", true, kNotHTTPS},
      {"", "", "", "", false, "Er is geen server ingesteld."},
  };
  for (const auto& c : cases) {
    Dir dir;
    if (!c.config.empty()) WriteText(dir.path + "/config.json", c.config);
    Options o = BaseOptions(dir.path);
    o.policy_server_url = c.policy;
    o.default_server_url = c.fallback;
    auto e = Make(o);
    Events events;
    // Subscribed before Start, since the background connection may report its error before Start
    // has returned.
    auto unsub = e->Subscribe(events.Handler());
    ASSERT_FALSE(e->Start(Context::Background()));
    auto s = e->Status(Context::Background());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->server_url, c.want_url) << c.config;
    EXPECT_EQ(s->server_locked, c.want_locked);
    EXPECT_FALSE(s->account);
    if (c.want_connect_error.empty()) {
      EXPECT_FALSE(s->connect_error);  // the configuration never comes
    } else {
      // The error comes from the background connection and may not be in the status read above, so
      // the test waits for the event.
      auto got = events.ConnectError();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->code, Code::kServerInvalid);
      EXPECT_EQ(got->message, c.want_connect_error);
    }
  }
}

TEST(SetServer, PolicyForbidsEvenTheSameAddress) {
  Dir dir;
  Options o = BaseOptions(dir.path);
  o.policy_server_url = "https://policy.example";
  auto e = Make(o);
  ASSERT_FALSE(e->Start(Context::Background()));
  // The address asked for equals the one in force, yet the call is refused: the policy blocks the
  // choice itself, not just a change.
  ExpectError(e->SetServer(Context::Background(), "https://policy.example").error(), Code::kForbidden,
              "Het adres van de server is vastgelegd door je organisatie.");
  EXPECT_EQ(e->Status(Context::Background())->server_url, "https://policy.example");
}

TEST(SetServer, ChoosesAndRemembersTheServer) {
  Dir dir;
  Options o = BaseOptions(dir.path);
  o.default_server_url = "https://default.example";
  auto e = Make(o);
  Events events;
  auto unsub = e->Subscribe(events.Handler());
  const Context ctx = Context::Background();
  ExpectError(e->SetServer(ctx, "https://b.example").error(), Code::kInternal, "De kern is nog niet gestart.");
  ASSERT_FALSE(e->Start(ctx));

  Err bad = e->SetServer(ctx, "http://b.example").error();
  ExpectError(bad, Code::kServerInvalid, "Het adres van de server klopt niet. Het moet beginnen met https://.");
  // A refused address leaves the earlier choice in place.
  EXPECT_EQ(e->Status(ctx)->server_url, "https://default.example");

  // Surrounding spaces, capitals and the trailing slash are all removed before the address is
  // stored and returned.
  auto s = e->SetServer(ctx, " HTTPS://B.example/ ");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->server_url, "https://b.example");
  EXPECT_EQ(platform::ReadFile(dir.path + "/config.json", 1000).value_or(""),
            R"({"v":1,"serverUrl":"https://b.example"})");
  ASSERT_FALSE(e->Close(ctx));  // drains the dispatcher
  auto seen = events.Take();
  // One event, from the successful choice. The two refused calls announce nothing, and the
  // background connection is still waiting for its configuration.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].server_url, "https://b.example");

  // The default address is still set in these options, so getting b.example back shows that the
  // saved file takes precedence.
  auto again = Make(o);
  ASSERT_FALSE(again->Start(ctx));
  EXPECT_EQ(again->Status(ctx)->server_url, "https://b.example");
}

TEST(OnlineState, FollowsOnlyTheChosenServer) {
  Dir dir;
  Options o = BaseOptions(dir.path);
  o.default_server_url = "https://box.example:8443";
  // Built directly as an Engine, because http() is not part of the core::Core interface that New
  // returns.
  Engine e(o, Hooks{});
  Events events;
  auto unsub = e.Subscribe(events.Handler());
  const Context ctx = Context::Background();
  ASSERT_FALSE(e.Start(ctx));
  auto send = [&](const Context& c, const std::string& url) {
    http::Request req;
    req.url = url;
    // True for any response, so the fake's 503 gives true and a network failure or cancellation
    // gives false.
    return e.http()->Do(c, req).has_value();
  };
  auto online = [&] { return e.Status(ctx)->online; };

  EXPECT_FALSE(send(ctx, "https://other.example/fail"));
  EXPECT_FALSE(online());
  EXPECT_TRUE(send(ctx, "https://other.example/x"));
  EXPECT_FALSE(online());
  EXPECT_TRUE(send(ctx, "https://box.example/x"));  // another port is another host
  EXPECT_FALSE(online());

  // No User-Agent is set, so the fake client answers this configuration request at once, and the
  // 503 is enough to mark the server online.
  EXPECT_TRUE(send(ctx, "https://box.example:8443/api/v1/config"));
  EXPECT_TRUE(online());
  EXPECT_TRUE(send(ctx, "https://box.example:8443/again"));  // no change, no event
  EXPECT_FALSE(send(ctx, "https://other.example/fail"));
  EXPECT_TRUE(online());

  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  EXPECT_FALSE(send(cancelled, "https://box.example:8443/x"));
  EXPECT_TRUE(online());  // a request cancelled by its caller says nothing about the server

  // A network failure at the chosen host, unlike the cancelled request before it, does mark the
  // server offline.
  EXPECT_FALSE(send(ctx, "https://box.example:8443/fail"));
  EXPECT_FALSE(online());

  ASSERT_FALSE(e.Close(ctx));
  auto seen = events.Take();
  // Of all the requests above, two changed the state: the first answer of the chosen server and
  // its later failure.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].online);
  EXPECT_FALSE(seen[1].online);
}

// Responses of the chosen server arrive while the user changes the server:
// telling the engine about one and choosing the other must not wait for
// each other.
TEST(OnlineState, ResponsesDuringServerChanges) {
  Dir dir;
  Options o = BaseOptions(dir.path);
  o.default_server_url = "https://a.example";
  Engine e(o, Hooks{});
  const Context ctx = Context::Background();
  ASSERT_FALSE(e.Start(ctx));
  std::atomic<bool> stop = false;
  std::vector<std::thread> senders;
  // One sender gets answers and the other gets failures, so whichever server is chosen, responses
  // keep pushing the online state while the choice changes.
  for (const char* url : {"https://a.example/x", "https://b.example/fail"}) {
    senders.emplace_back([&, url] {
      http::Request req;
      req.url = url;
      while (!stop) (void)e.http()->Do(ctx, req).has_value();  // only the online state matters
    });
  }
  // Starts with b because a is the default: i = 0 picks b, i = 1 picks a, and so on, so each of
  // the 40 calls is a real change.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(e.SetServer(ctx, i % 2 ? "https://a.example" : "https://b.example").has_value());
  // Must precede the joins, as the senders loop until they see it. They are joined before Close
  // because they send through the engine's client.
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_FALSE(e.Close(ctx));
}

TEST(Translate, UserErrorsPassOtherFailuresBecomeInternal) {
  Err user = core::NewError(Code::kOffline, "Geen verbinding met de server.", true);
  EXPECT_EQ(translate(user), user);
  // The layers wrapped around a user error are dropped, and the result equals the inner error
  // itself.
  EXPECT_EQ(translate(errors::Wrap("laag: %w", user)), user);

  Err low = errors::New("iets onverwachts");
  Err got = translate(low);
  ExpectError(got, Code::kInternal, "Er ging iets mis. Probeer het opnieuw.");
  // The original failure stays reachable inside the general message, so the detail is not lost to
  // a caller that inspects it.
  EXPECT_TRUE(errors::Is(got, low));
  EXPECT_FALSE(core::AsError(got)->retryable());
}

TEST(Subscribe, WorksBeforeStartAndAfterClose) {
  Dir dir;
  auto e = Make(BaseOptions(dir.path));
  // A null handler is accepted, and the function returned for it can be called like any other.
  auto none = e->Subscribe(nullptr);
  none();
  auto u = e->Subscribe([](const core::Event&) {});
  ASSERT_FALSE(e->Start(Context::Background()));
  ASSERT_FALSE(e->Close(Context::Background()));
  auto late = e->Subscribe([](const core::Event&) {});
  late();
  // Unsubscribing must still work after Close, for a handler added before Start as well as for one
  // added late.
  u();
}

}  // namespace
}  // namespace kavelo::engine
