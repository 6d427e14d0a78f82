/*
 * Tests settings files, tray texts, error views and the controller with a recording engine and
 * window in place of the real ones. The settings tests use real files in temporary directories. A
 * controller test sets up a Fixture, starts the controller, drives it with engine events or user
 * actions, and reads what the fakes recorded. Events and batched launches can arrive after the
 * call that caused them has returned, so the tests wait for a record or shut the controller down
 * before they check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include "base/json.h"
#include "core/json.h"
#include "platform/fs.h"
#include "shell/controller.h"
#include "shell/service.h"
#include "shell/shell_fakes.h"

namespace kavelo::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeCore;
using testing::FakeHost;

// The caller removes the directory. A failure is recorded by the EXPECT and gives an empty path,
// so the test runs on but is already marked as failed.
std::string TempDir() {
  auto d = platform::MakeTempDir("shell-test-");
  EXPECT_TRUE(d.has_value());
  return d ? *d : std::string();
}

void WriteText(const std::string& path, const std::string& text) {
  // An Err is true when it holds a failure, so false means written. ASSERT leaves only this
  // helper; the calling test goes on.
  ASSERT_FALSE(platform::WriteFileAtomic(path, AsBytes(text)));
}

std::string ReadText(const std::string& path) {
  auto t = platform::ReadFile(path, 1 << 16);
  // The marker differs from any text the tests expect, so an unreadable file shows up as a failed
  // comparison.
  return t ? *t : std::string("<unreadable>");
}

core::Job JobIn(core::JobState state, int64_t size, int64_t sent) {
  core::Job j;
  j.state = state;
  j.size = size;
  j.sent_bytes = sent;
  return j;
}

// A controller over a fake engine and a fake window in a fresh data directory.
struct Fixture {
  std::string dir = TempDir();
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  FakeHost host;
  std::shared_ptr<MemoryLogHandler> log = std::make_shared<MemoryLogHandler>();
  std::vector<bool> registered;
  // Set this before Make, because MakeOptions reads it once to decide whether the controller gets
  // a register_menu function at all. register_error is read at each call and can be set later.
  bool with_register = false;
  Err register_error;
  std::unique_ptr<Controller> c;

  Options MakeOptions() {
    Options o;
    o.core = core;
    // A plain pointer to a member: the fixture must outlive every controller built from these
    // options. Tests that make their own controller declare it after the fixture, so it is
    // destroyed first.
    o.host = &host;
    o.version = "1.2.3";
    o.platform = "linux";
    o.data_dir = dir;
    o.logger = Logger(log);
    // A short window, so that tests of offered paths hardly wait for the batch to fall due.
    o.batch_window = 1ms;
    if (with_register) {
      o.register_menu = [this](bool on) {
        registered.push_back(on);
        return register_error;
      };
    }
    return o;
  }
  Controller& Make() {
    c = std::make_unique<Controller>(MakeOptions());
    return *c;
  }
  Controller& Started() {
    Make().Start();
    return *c;
  }
  ~Fixture() {
    // The controller goes first, so that it no longer exists when its data directory is removed.
    c.reset();
    platform::RemoveAll(dir).Ignore();
  }
};

TEST(Settings, LoadFallsBackToDefaults) {
  // Written out instead of Settings{}, so that a changed default in the header fails this test.
  const Settings defaults{true, true, false};
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    Settings want;
  };
  // The wanted values stand in field order: explorer_menu, close_to_tray, tray_hint_shown. In
  // "some keys" only the second is stored, so {true, false, false} takes the first and third from
  // the defaults. The rejected files carry values that differ from the defaults where they can, so
  // using any of them would show.
  const std::vector<Case> cases = {
      {"no file", nullptr, defaults},
      {"not JSON", "{nope", defaults},
      {"version 2", R"({"v":2,"explorerMenu":false,"closeToTray":false,"trayHintShown":true})", defaults},
      {"version as text", R"({"v":"1","closeToTray":false})", defaults},
      {"only the version", R"({"v":1})", defaults},
      {"some keys", R"({"v":1,"closeToTray":false})", {true, false, false}},
      {"all keys", R"({"v":1,"explorerMenu":false,"closeToTray":false,"trayHintShown":true})", {false, false, true}},
      {"a key of the wrong type", R"({"v":1,"explorerMenu":false,"closeToTray":"no"})", defaults},
      {"not an object", "[1]", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = TempDir();
    if (c.text) WriteText(dir + "/shell.json", c.text);
    EXPECT_EQ(LoadSettings(dir), c.want);
    platform::RemoveAll(dir).Ignore();
  }
}

TEST(Settings, SaveWritesOneLineInKeyOrder) {
  std::string base = TempDir();
  // Neither a nor b exists yet, so saving has to create both levels.
  std::string dir = base + "/a/b";
  ASSERT_FALSE(SaveSettings(dir, {false, true, true}));
  // Comparing the full text fixes the key order, the absence of spaces and the final newline,
  // which a parsed comparison would miss.
  EXPECT_EQ(ReadText(dir + "/shell.json"), "{\"v\":1,\"explorerMenu\":false,\"closeToTray\":true,\"trayHintShown\":true}\n");
  EXPECT_EQ(*platform::ModeOf(dir), 0700u);
  EXPECT_EQ(LoadSettings(dir), (Settings{false, true, true}));
  platform::RemoveAll(base).Ignore();
}

TEST(Settings, SaveFailures) {
  EXPECT_TRUE(errors::Is(SaveSettings("", {}), ErrNoDataDir));
  std::string base = TempDir();
  WriteText(base + "/file", "x");
  EXPECT_TRUE(SaveSettings(base + "/file", {}));  // a file where the directory should be
  platform::RemoveAll(base).Ignore();
}

TEST(TrayFor, TooltipAndItems) {
  struct Case {
    core::Totals t;
    TrayState want;
  };
  // Builds the totals positionally, to keep each case below on one line.
  auto T = [](int64_t active, int64_t waiting, int64_t paused, int64_t failed, int64_t sent, int64_t total) {
    core::Totals t;
    t.active = active;
    t.waiting = waiting;
    t.paused = paused;
    t.failed = failed;
    t.sent_bytes = sent;
    t.total_bytes = total;
    return t;
  };
  // The tooltip names one state, chosen in the order active, waiting, failed, paused: 2 waiting
  // with 1 paused reads "wacht". The first flag is set with active or waiting uploads, the second
  // with paused or failed ones. Percentages round down and stay within 0 and 100: 199 of 200 is
  // 99, 300 of 200 is 100, -5 gives 0, and a total of 0 gives 0 without dividing. In the INT64_MAX
  // case, sent * 100 would overflow a 64-bit integer.
  const std::vector<Case> cases = {
      {T(3, 0, 0, 0, 50, 200), {"Kavelo: 3 uploads bezig, 25%", true, false}},
      {T(1, 0, 0, 0, 10, 0), {"Kavelo: 1 upload bezig, 0%", true, false}},
      {T(1, 0, 0, 0, 199, 200), {"Kavelo: 1 upload bezig, 99%", true, false}},
      {T(1, 0, 0, 0, 300, 200), {"Kavelo: 1 upload bezig, 100%", true, false}},
      {T(1, 0, 0, 0, -5, 200), {"Kavelo: 1 upload bezig, 0%", true, false}},
      {T(1, 0, 0, 0, INT64_MAX / 2, INT64_MAX), {"Kavelo: 1 upload bezig, 49%", true, false}},
      {T(0, 2, 1, 0, 0, 0), {"Kavelo: 2 uploads wacht", true, true}},
      {T(0, 0, 1, 2, 0, 0), {"Kavelo: 2 uploads vraagt aandacht", false, true}},
      {T(0, 0, 1, 0, 0, 0), {"Kavelo: 1 upload gepauzeerd", false, true}},
      {T(0, 0, 0, 0, 0, 0), {"Kavelo", false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.tooltip);
    EXPECT_EQ(TrayFor(c.t), c.want);
  }
}

TEST(ToError, KeepsTheEngineErrorWithoutItsCause) {
  Err cause = errors::New("geheim detail");
  // The engine error sits between an outer layer and an inner cause. ToError must find it through
  // the layer, and the view must carry neither the layer's text nor the cause's. An error with no
  // engine error inside gets the general internal message.
  Err wrapped = errors::Wrap("laag: %w", core::NewError(core::Code::kOffline, "Geen verbinding.", true, cause));
  EXPECT_EQ(ToError(wrapped), (core::ErrorView{core::Code::kOffline, "Geen verbinding.", true}));
  EXPECT_EQ(ToError(errors::New("iets")),
            (core::ErrorView{core::Code::kInternal, "Er ging iets mis. Probeer het opnieuw.", false}));
}

TEST(Controller, StartComputesTotalsAndRegisters) {
  Fixture f;
  f.with_register = true;
  WriteText(f.dir + "/shell.json", R"({"v":1,"explorerMenu":false})");
  // One job in each state. Queued counts as active together with uploading, which makes 2. A
  // finished job adds to no counter but does add its bytes: sent is 40 + 10 + 100 = 150 of 600,
  // hence the 25% in the tooltip.
  f.core->jobs = {JobIn(core::JobState::kUploading, 100, 40), JobIn(core::JobState::kQueued, 100, 0),
                  JobIn(core::JobState::kWaiting, 100, 10), JobIn(core::JobState::kPaused, 100, 0),
                  JobIn(core::JobState::kFailed, 100, 0), JobIn(core::JobState::kDone, 100, 100)};
  auto& c = f.Started();
  auto t = c.Totals();
  EXPECT_EQ(t.active, 2);
  EXPECT_EQ(t.waiting, 1);
  EXPECT_EQ(t.paused, 1);
  EXPECT_EQ(t.failed, 1);
  EXPECT_EQ(t.sent_bytes, 150);
  EXPECT_EQ(t.total_bytes, 600);
  ASSERT_EQ(f.host.trays().size(), 1u);
  EXPECT_EQ(f.host.trays()[0].tooltip, "Kavelo: 2 uploads bezig, 25%");
  // The value comes from explorerMenu in the stored file, and Start passes it on exactly once.
  EXPECT_EQ(f.registered, std::vector<bool>{false});
  // The subscription must come before Start, or events sent while the engine starts would be lost.
  EXPECT_EQ(f.core->Calls()[0], "Subscribe");
}

TEST(Controller, RegisterFailureIsOnlyLogged) {
  Fixture f;
  f.with_register = true;
  f.register_error = errors::New("register kapot");
  auto& c = f.Started();
  EXPECT_TRUE(f.log->Has("registratie in het systeem mislukt"));
  // Asking for the jobs shows that the start went on after the failed registration.
  EXPECT_TRUE(f.core->Called("Jobs"));
  EXPECT_TRUE(c.Totals() == core::Totals{});
}

TEST(Controller, JobsFailureLeavesTotalsZero) {
  Fixture f;
  f.core->fail["Jobs"] = errors::New("x");
  auto& c = f.Started();
  EXPECT_TRUE(c.Totals() == core::Totals{});
  // Without totals the tray is left alone, whereas a successful start sets it.
  EXPECT_TRUE(f.host.trays().empty());
}

TEST(Controller, EventsReachThePageInOrderAndShutdownDrainsThem) {
  Fixture f;
  auto& c = f.Started();
  core::Totals t;
  t.active = 1;
  t.sent_bytes = 1;
  t.total_bytes = 4;
  core::JobGone gone{"j1", "b1", true};
  // Numbered box ids make a swapped or lost event visible. Nothing waits between these calls and
  // Shutdown, so delivery of all 52 events rests on Shutdown emptying the queue before it returns.
  for (int i = 0; i < 50; ++i) f.core->Emit({core::EventType::kBoxes, Time{}, core::BoxChange{std::to_string(i)}});
  f.core->Emit({core::EventType::kTotals, Time{}, t});
  f.core->Emit({core::EventType::kJobGone, Time{}, gone});
  c.Shutdown(Context::Background());

  auto e = f.host.emitted();
  ASSERT_EQ(e.size(), 52u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(e[i].name, "kavelo:boxes");
    EXPECT_EQ(e[i].data, "{\"boxId\":\"" + std::to_string(i) + "\"}");
  }
  EXPECT_EQ(e[50].name, "kavelo:totals");
  EXPECT_EQ(e[51].name, "kavelo:job.gone");
  EXPECT_EQ(e[51].data, json::Write(core::ToJSON(gone)));
  // A totals event does more than reach the page: it also replaces the controller's own totals and
  // updates the tray, here to 1 of 4 bytes, or 25%.
  EXPECT_EQ(c.Totals(), t);
  EXPECT_EQ(f.host.trays().back().tooltip, "Kavelo: 1 upload bezig, 25%");
  EXPECT_EQ(f.core->unsubscribed(), 1);
  EXPECT_TRUE(f.core->Called("Close"));
  // After shutdown nothing more is delivered.
  f.core->Emit({core::EventType::kBoxes, Time{}, core::BoxChange{}});
  // Shutdown has unsubscribed, so the fake has no handler left to call.
  EXPECT_EQ(f.host.emitted().size(), 52u);
}

TEST(Controller, ShutdownWithoutStartReturnsAtOnce) {
  Fixture f;
  f.Make().Shutdown(Context::Background());
  // An engine that was never started is not closed either.
  EXPECT_TRUE(f.core->Calls().empty());
}

TEST(Controller, ShutdownWaitsForAStartInProgress) {
  Fixture f;
  std::promise<void> entered, release;
  // The starter thread stays inside the engine's Start until the test releases it, which keeps the
  // start in progress for as long as the check needs.
  auto released = release.get_future().share();
  f.core->on_start = [&] {
    entered.set_value();
    released.wait();
  };
  auto& c = f.Make();
  std::thread starter([&] { c.Start(); });
  entered.get_future().wait();
  std::thread stopper([&] { c.Shutdown(Context::Background()); });
  std::this_thread::sleep_for(20ms);  // give the stopper the chance to run ahead (it must not)
  // The sleep cannot cause a false failure: as long as Shutdown waits for Start, Close cannot be
  // recorded before the release, however slow the machine is.
  EXPECT_FALSE(f.core->Called("Close"));
  release.set_value();
  starter.join();
  stopper.join();
  auto calls = f.core->Calls();
  auto end = std::find(calls.begin(), calls.end(), "Start:end");
  auto close = std::find(calls.begin(), calls.end(), "Close");
  ASSERT_NE(close, calls.end());
  // Both are positions in the same copied list, so the comparison gives the order of the calls. If
  // "Start:end" were absent, end would be past the last entry and the check would fail.
  EXPECT_LT(end, close);
}

// The page's side of the controller: what TakeNotices and Info answer.
json::Value Take(Controller& c) {
  // Goes through Service as the page does. Taking the notices also marks the page as ready: from
  // then on the controller emits notices at once instead of holding them, so the moment of the
  // first Take matters in a test.
  return *json::Parse(Service(c).Call(Context::Background(), "TakeNotices", "[]"));
}
json::Value Info(Controller& c) { return *json::Parse(Service(c).Call(Context::Background(), "Info", "[]")); }

TEST(Controller, NoEngineSetsTheStartFailure) {
  struct Case {
    Err build_err;
    std::string code, message;
  };
  // Without a build error the controller uses its own fixed text. An engine error keeps its code
  // and message, and any other error becomes the general internal one.
  const std::vector<Case> cases = {
      {{}, "internal", "Kavelo kon niet starten."},
      {core::NewError(core::Code::kAlreadyRunning, "Kavelo draait al.", false, errors::New("lock")), "already_running",
       "Kavelo draait al."},
      {errors::New("iets anders"), "internal", "Er ging iets mis. Probeer het opnieuw."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code + " " + k.message);
    Fixture f;
    auto o = f.MakeOptions();
    o.core = nullptr;
    o.build_err = k.build_err;
    Controller c(o);
    c.Start();
    EXPECT_TRUE(f.log->Has("de kern is niet gebouwd"));
    auto info = Info(c);
    EXPECT_EQ(info["fatal"]["code"], k.code);
    EXPECT_EQ(info["fatal"]["message"], k.message);
    EXPECT_EQ(info["fatal"].size(), 3u);  // no cause
    // Tray actions without an engine become notices, not crashes.
    c.PauseAll();
    auto n = Take(c);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]["level"], "error");
    EXPECT_EQ(n[0]["code"], k.code);
    c.Shutdown(Context::Background());
  }
}

TEST(Controller, StartFailureKeepsTheSubscription) {
  Fixture f;
  f.core->fail["Start"] = core::NewError(core::Code::kSecretStore, "Geen sleutelbos.", false, errors::New("dbus"));
  auto& c = f.Started();
  EXPECT_TRUE(f.log->Has("de kern start niet"));
  EXPECT_EQ(Info(c)["fatal"]["code"], "secret_store");
  // After a failed start the jobs are not asked for, yet the subscription stays until Shutdown,
  // which ends it once.
  EXPECT_FALSE(f.core->Called("Jobs"));
  EXPECT_EQ(f.core->unsubscribed(), 0);
  c.Shutdown(Context::Background());
  EXPECT_EQ(f.core->unsubscribed(), 1);
}

TEST(Controller, WindowClose) {
  Fixture f;
  auto& c = f.Started();
  // No uploads: quit, whatever the settings say.
  EXPECT_EQ(c.OnWindowClose(), CloseAction::kQuit);
  EXPECT_FALSE(c.QuitNeedsConfirm());

  // A single waiting upload is enough to count as busy; none needs to be active.
  f.core->Emit({core::EventType::kTotals, Time{}, core::Totals{.active = 0, .waiting = 1}});
  // The totals are read right after this wait, so the controller has to store them before it emits
  // the event to the page.
  ASSERT_TRUE(f.host.WaitEmitted(1));
  EXPECT_TRUE(c.QuitNeedsConfirm());
  EXPECT_EQ(c.OnWindowClose(), CloseAction::kHideWithHint);
  EXPECT_TRUE(c.Settings().tray_hint_shown);
  // Read back from disk: the hint must stay shown in a later run, not just in this one.
  EXPECT_TRUE(LoadSettings(f.dir).tray_hint_shown);
  EXPECT_EQ(c.OnWindowClose(), CloseAction::kHide);

  // A second controller with closeToTray off: with uploads running, closing the window then asks
  // instead of hiding.
  Fixture g;
  WriteText(g.dir + "/shell.json", R"({"v":1,"closeToTray":false})");
  auto& d = g.Started();
  g.core->Emit({core::EventType::kTotals, Time{}, core::Totals{.active = 2}});
  ASSERT_TRUE(g.host.WaitEmitted(1));
  EXPECT_EQ(d.OnWindowClose(), CloseAction::kAskQuit);
}

TEST(Controller, HintWriteFailureStillHides) {
  Fixture f;
  auto o = f.MakeOptions();
  WriteText(f.dir + "/file", "x");
  // Loading from this path gives the defaults, so close_to_tray is on, while saving fails because
  // the directory cannot be created.
  o.data_dir = f.dir + "/file";  // cannot hold shell.json
  Controller c(o);
  c.Start();
  f.core->Emit({core::EventType::kTotals, Time{}, core::Totals{.active = 1}});
  ASSERT_TRUE(f.host.WaitEmitted(1));
  EXPECT_EQ(c.OnWindowClose(), CloseAction::kHideWithHint);
  EXPECT_EQ(c.OnWindowClose(), CloseAction::kHide);  // remembered for this run
  c.Shutdown(Context::Background());
}

TEST(Controller, NoticesHeldUntilThePageIsReady) {
  Fixture f;
  auto& c = f.Started();
  // The fake engine has no failure set, so these notices come from the controller's own check of
  // the link. Eleven are made to pass the limit of ten held notices.
  for (int i = 0; i < 11; ++i) c.HandleURL("nope" + std::to_string(i));
  EXPECT_TRUE(f.host.emitted("kavelo:notice").empty());
  auto held = Take(c);
  ASSERT_EQ(held.size(), 10u);
  EXPECT_EQ(held[0].dump(), R"({"level":"error","code":"invalid_vidiror","message":"Deze koppeling is ongeldig."})");
  EXPECT_EQ(Take(c).size(), 0u);
  // With nothing to take the answer must still be an empty array; a null would also have size 0.
  EXPECT_TRUE(Take(c).is_array());
  // Once ready, notices go straight to the page.
  c.HandleURL("x");
  auto sent = f.host.emitted("kavelo:notice");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, held[0].dump());
}

TEST(Controller, Launches) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string engine_call;  // empty: the engine is not asked
    std::string notice;       // empty: none
  };
  // Arguments that begin with a dash are skipped and repeated paths are offered once, so "/a",
  // "-x", "/b", "/a" becomes "/a /b". The scheme is matched in any case, but the link goes to the
  // engine unchanged. A link mixed with a path is refused as a whole.
  const std::vector<Case> cases = {
      {"no arguments", {}, "", ""},
      {"an option only", {"--hidden"}, "", ""},
      {"a relative path", {"rel.txt"}, "", "invalid_input Kavelo kon niet openen wat werd aangeboden."},
      {"a link in capitals", {"VIDIROR:abc"}, "OfferURL VIDIROR:abc", ""},
      {"a link and a path", {"vidiror:abc", "/a"}, "", "invalid_input Kavelo kon niet openen wat werd aangeboden."},
      {"paths", {"/a", "-x", "/b", "/a"}, "OfferPaths shell /a /b", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    auto& c = f.Started();
    c.HandleLaunch(k.args);
    if (!k.engine_call.empty()) {
      // Paths are offered only when the batch window ends, so the test waits for the operation
      // name first and then compares the full call.
      ASSERT_TRUE(f.core->WaitFor(k.engine_call.substr(0, k.engine_call.find(' '))));
      EXPECT_EQ(f.core->Calls().back(), k.engine_call);
    }
    c.Shutdown(Context::Background());
    // The window is shown for every launch, even one without arguments or with a refused one.
    EXPECT_GE(f.host.shown(), 1);
    if (k.engine_call.empty()) {
      EXPECT_EQ(f.core->Calls().back(), "Close");
    }
    auto n = Take(c);
    if (k.notice.empty()) {
      EXPECT_EQ(n.size(), 0u);
    } else {
      ASSERT_EQ(n.size(), 1u);
      EXPECT_EQ(n[0]["code"].get<std::string>() + " " + n[0]["message"].get<std::string>(), k.notice);
    }
  }
}

// Files launched just before the program ends are not offered to an engine
// that is closing: the batcher stops before the engine closes.
TEST(Controller, ShutdownStopsLaunchBatchesBeforeTheEngineCloses) {
  Fixture f;
  auto opts = f.MakeOptions();
  // Long enough that the batch is still pending when Shutdown begins, and well below the full
  // second for which Close is held.
  opts.batch_window = 200ms;
  f.c = std::make_unique<Controller>(std::move(opts));
  f.c->Start();
  // While the engine closes, long enough for the batch to fall due.
  f.core->on_call = [core = f.core.get()](const std::string& call) {
    // The hook captures a raw pointer, because a shared_ptr stored inside the fake's own field
    // would keep the fake alive forever.
    if (call != "Close") return;
    // Polls for at most 100 times 10 ms and stops early once an offer appears. Called can be used
    // here because record has released its lock.
    for (int i = 0; i < 100 && !core->Called("OfferPaths"); i++) std::this_thread::sleep_for(10ms);
  };
  f.c->HandleLaunch({"/a"});
  f.c->Shutdown(Context::Background());
  EXPECT_FALSE(f.core->Called("OfferPaths"));
  EXPECT_EQ(f.core->Calls().back(), "Close");
}

TEST(Controller, OfferFailuresBecomeNotices) {
  Fixture f;
  f.core->fail["OfferURL"] = core::NewError(core::Code::kInvalidVidiror, "De koppeling is onleesbaar.", false);
  f.core->fail["OfferPaths"] = errors::New("kapot");
  f.core->fail["ResumeAll"] = core::NewError(core::Code::kOffline, "Geen verbinding.", true);
  auto& c = f.Started();
  c.HandleURL("vidiror:x");
  // The empty and the relative path are left out without a notice of their own, so only "/abs"
  // reaches the engine.
  c.HandlePaths({"", "rel", "/abs"});
  ASSERT_TRUE(f.core->WaitFor("OfferPaths"));
  c.ResumeAll();
  c.Shutdown(Context::Background());
  auto n = Take(c);
  ASSERT_EQ(n.size(), 3u);
  std::vector<std::string> codes;
  for (auto& x : n) codes.push_back(x["code"].get<std::string>() + ":" + x["message"].get<std::string>());
  // WaitFor returns once the call is recorded, which is before its failure has become a notice.
  // The notices of OfferPaths and ResumeAll can therefore arrive in either order, and sorting
  // makes the comparison independent of it.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"internal:Er ging iets mis. Probeer het opnieuw.",
                                             "invalid_vidiror:De koppeling is onleesbaar.", "offline:Geen verbinding."}));
  auto calls = f.core->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OfferPaths shell /abs"), calls.end());
}

TEST(Controller, DropsGoToThePage) {
  Fixture f;
  auto& c = f.Started();
  c.HandleDrop({});
  c.HandleDrop({"/a b", "/c\"d"});
  auto e = f.host.emitted("shell:drop");
  // The empty drop sends nothing, and the two paths share one event. It is emitted although the
  // page has not yet taken its notices, so drops are not held back as notices are.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].data, R"({"paths":["/a b","/c\"d"]})");
  // A drop is only passed to the page; the controller does not offer the paths to the engine
  // itself.
  EXPECT_FALSE(f.core->Called("OfferPaths"));
}

}  // namespace
}  // namespace kavelo::shell
