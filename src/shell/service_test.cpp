/*
 * Tests the bridge from just below the page: calls go in as a method name and JSON text, and the
 * answer text is parsed and compared. Bridge puts a real Controller over a fake engine and window,
 * with a temporary data directory of its own. A test scripts the fakes, calls Start, makes calls
 * through Bridge::Call, then looks at the reply, the engine's recorded calls, the host and the
 * saved settings. PortalURL is also tested alone, with a table of addresses.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "base/json.h"
#include "platform/fs.h"
#include "shell/controller.h"
#include "shell/portal.h"
#include "shell/service.h"
#include "shell/shell_fakes.h"
#include "shell/simulator.h"

namespace kavelo::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeCore;
using testing::FakeHost;

// Inherits both interfaces, so the dynamic_cast in the service finds a Simulator behind the engine
// pointer.
class SimulatingCore : public FakeCore, public Simulator {
 public:
  Result<core::Offer> Simulate(const std::string& kind) override {
    core::Offer o;
    // The id repeats the kind, so a test can see that the argument arrived: "vidiror" gives
    // "sim-vidiror".
    o.id = "sim-" + kind;
    o.origin = core::OfferOrigin::kShell;
    return o;
  }
};

// A started controller over a fake engine and window, and its service.
struct Bridge {
  std::string dir;
  std::shared_ptr<FakeCore> core;
  FakeHost host;
  std::vector<bool> registered;
  // Read at each register_menu call, so a test can set it after Start to make the next one fail.
  Err register_error;
  std::unique_ptr<Controller> c;

  // Builds the controller but does not start it, so tests can script the fakes first. Without
  // with_register the register_menu option stays unset, which Info reports.
  explicit Bridge(std::shared_ptr<FakeCore> engine = std::make_shared<FakeCore>(), bool with_register = true,
                  bool dev = false)
      : core(std::move(engine)) {
    dir = *platform::MakeTempDir("service-test-");
    Options o;
    o.core = core;
    o.host = &host;
    o.version = "1.2.3";
    o.platform = "linux";
    o.data_dir = dir;
    o.dev = dev;
    o.logger = Logger(std::make_shared<MemoryLogHandler>());
    if (with_register) {
      // Captures this: the Bridge must stay where it is while the controller lives.
      o.register_menu = [this](bool on) {
        registered.push_back(on);
        return register_error;
      };
    }
    c = std::make_unique<Controller>(o);
  }
  ~Bridge() {
    // The controller goes first, while the directory, the host and the fields used by the lambda
    // still exist.
    c.reset();
    platform::RemoveAll(dir).Ignore();
  }
  Bridge& Start() {
    c->Start();
    registered.clear();  // the start's own registration is not what the tests look at
    return *this;
  }
  // A fresh Service per call is enough, as it holds only a reference to the controller. Text that
  // is not JSON fails the test and gives a null value, so the empty parse result is not
  // dereferenced.
  json::Value Call(std::string_view method, std::string_view args = "[]") {
    auto text = Service(*c).Call(Context::Background(), method, args);
    auto v = json::Parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
  }
};

std::string Code(const json::Value& reply) {
  if (!reply.is_object() || !reply["error"].is_object()) return "";
  return reply["error"]["code"].get<std::string>();
}

// Every method answering a Reply, with arguments that are well formed.
const std::vector<std::pair<std::string, std::string>> kReplyMethods = {
    {"SaveSettings", "[true,false]"},
    {"PickFiles", "[]"},
    {"OpenPortal", "[]"},
    {"SimulateOffer", R"(["shell"])"},
    {"Status", "[]"},
    {"Reconnect", "[]"},
    {"SetServer", R"(["https://box.example"])"},
    {"SignIn", "[]"},
    {"SignInDev", R"(["a@b.nl"])"},
    {"SignOut", "[]"},
    {"Reauthenticate", "[]"},
    {"GrantFiles", "[]"},
    {"ListBoxes", "[]"},
    {"CreateBox", R"([{"recipientEmail":"r@x.nl","expiresAt":"2027-01-02T03:04:05+01:00","description":"d"}])"},
    {"OpenBox", R"(["b1"])"},
    {"SetDescription", R"(["b1","nieuw"])"},
    {"RemoveFile", R"(["b1","f1"])"},
    {"DeleteBox", R"(["b1"])"},
    {"CleanupKeys", "[]"},
    {"OfferPaths", R"(["drop",["/a"]])"},
    {"DescribeOffer", R"(["o1"])"},
    {"AcceptOffer", R"(["o1","b1"])"},
    {"DiscardOffer", R"(["o1"])"},
    {"Offers", "[]"},
    {"Jobs", "[]"},
    {"PauseJob", R"(["j1"])"},
    {"ResumeJob", R"(["j1"])"},
    {"RestartJob", R"(["j1"])"},
    {"PauseAll", "[]"},
    {"ResumeAll", "[]"},
    {"Share", R"(["b1"])"},
    {"SendShareMail", R"(["b1","r@x.nl"])"},
    {"CopyShareLink", R"(["b1"])"},
    {"ShareLink", R"(["b1"])"},
    {"FinishShare", R"(["b1",true])"},
    {"Revoke", R"(["b1"])"},
};

TEST(Service, EngineMethodsPassArgumentsAndAnswerReplies) {
  // engine_call is the line the fake engine records for the call. An empty value means that the
  // success value is not compared.
  struct Case {
    std::string method, args, engine_call, value;
  };
  const std::vector<Case> cases = {
      {"SetServer", R"(["https://box.example"])", "SetServer https://box.example", ""},
      {"SignInDev", R"(["a@b.nl"])", "SignInDev a@b.nl", "{}"},
      {"SignIn", "[]", "SignIn", "{}"},
      {"ListBoxes", "[]", "ListBoxes", "[]"},
      {"Jobs", "[]", "Jobs", "[]"},
      {"CreateBox", R"([{"recipientEmail":"r@x.nl","expiresAt":"2027-01-02T03:04:05+01:00","description":"d"}])",
       "CreateBox r@x.nl d", ""},
      {"SetDescription", R"(["b1","nieuw"])", "SetDescription b1 nieuw", ""},
      {"RemoveFile", R"(["b1","f1"])", "RemoveFile b1 f1", ""},
      {"DeleteBox", R"(["b1"])", "DeleteBox b1", "{}"},
      {"OfferPaths", R"(["dialog",["/a","/b"]])", "OfferPaths dialog /a /b", ""},
      {"OfferPaths", R"(["drop",[]])", "OfferPaths drop", ""},
      {"AcceptOffer", R"(["o1","b1"])", "AcceptOffer o1 b1", R"({"added":0,"restarted":0,"skipped":[],"jobs":[]})"},
      {"SendShareMail", R"(["b1","r@x.nl"])", "SendShareMail b1 r@x.nl", "{}"},
      {"ShareLink", R"(["b1"])", "ShareLink b1", R"("https://box.example/d/b1#k=KEY")"},
      {"FinishShare", R"(["b1",false])", "FinishShare b1 keep", "{}"},
      {"FinishShare", R"(["b1",true])", "FinishShare b1 force", "{}"},
      {"CleanupKeys", "[]", "CleanupKeys", R"({"removed":0,"failed":0,"sharedWithKey":[]})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.args);
    Bridge b;
    b.Start();
    auto r = b.Call(k.method, k.args);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r.size(), 2u);
    EXPECT_TRUE(r["error"].is_null()) << r.dump();
    // Only the last recorded call is compared, since the start records calls of its own. The flag
    // of FinishShare shows up as a word: false as keep, true as force.
    EXPECT_EQ(b.core->Calls().back(), k.engine_call);
    if (!k.value.empty()) {
      EXPECT_EQ(r["value"].dump(), k.value);
    }
  }
}

TEST(Service, ListsAreNeverNull) {
  Bridge b;
  b.Start();
  EXPECT_EQ(b.Call("OpenBox", R"(["b1"])")["value"]["files"].dump(), "[]");
  EXPECT_EQ(b.Call("DescribeOffer", R"(["o1"])")["value"]["items"].dump(), "[]");
  EXPECT_EQ(b.Call("Offers")["value"][0]["items"].dump(), "[]");
  EXPECT_EQ(b.Call("PickFiles")["value"].dump(), "[]");
  b.host.picked = std::vector<std::string>{"/x", "/y"};
  EXPECT_EQ(b.Call("PickFiles")["value"].dump(), R"(["/x","/y"])");
}

// The cases fail at different places but must give the same code and message. Args finds a
// missing, extra or mistyped argument; "{}" and "nonsense" are refused before Args is made; box
// objects without a usable expiresAt pass Args and are refused by NewBoxFromJSON. Empty text
// counts as an empty list, so there OpenBox misses its id.
TEST(Service, ArgumentChecks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SetServer", "[]"},
      {"SetServer", "[1]"},
      {"SetServer", "[null]"},
      {"SetServer", R"(["a","b"])"},
      {"OpenBox", "{}"},
      {"OpenBox", "nonsense"},
      {"OpenBox", ""},
      {"FinishShare", R"(["b1"])"},
      {"FinishShare", R"(["b1","true"])"},
      {"SaveSettings", "[true]"},
      {"SaveSettings", "[1,0]"},
      {"OfferPaths", R"(["drop","/a"])"},
      {"OfferPaths", R"(["drop",["/a",3]])"},
      {"OfferPaths", R"([["/a"]])"},
      {"CreateBox", R"(["r@x.nl"])"},
      {"CreateBox", R"([{"recipientEmail":"r@x.nl"}])"},
      {"CreateBox", R"([{"recipientEmail":"r@x.nl","expiresAt":"morgen"}])"},
      {"AcceptOffer", R"(["o1"])"},
      {"SimulateOffer", "[]"},
      {"Jobs", R"(["extra"])"},
  };
  for (const auto& [method, args] : cases) {
    SCOPED_TRACE(method + " " + args);
    Bridge b;
    b.Start();
    // The start has already recorded calls, so the count must stay the same rather than be zero.
    auto before = b.core->Calls().size();
    auto r = b.Call(method, args);
    EXPECT_TRUE(r["value"].is_null());
    EXPECT_EQ(Code(r), "invalid_input");
    EXPECT_EQ(r["error"]["message"], "De gegevens van deze actie zijn ongeldig.");
    EXPECT_EQ(b.core->Calls().size(), before);
    EXPECT_TRUE(b.registered.empty());
  }
}

// These arguments have the right types, so the refusal comes from offerPaths. The engine does know
// a shell origin (kShell), but the page may not claim it.
TEST(Service, OfferPathsOnlyFromTheWindow) {
  for (const char* origin : {"shell", "vidiror", ""}) {
    Bridge b;
    b.Start();
    auto r = b.Call("OfferPaths", std::string(R"([")") + origin + R"(",["/a"]])");
    EXPECT_EQ(Code(r), "invalid_input");
    EXPECT_EQ(r["error"]["message"], "Onbekende herkomst van de bestanden.");
    EXPECT_FALSE(b.core->Called("OfferPaths"));
  }
}

TEST(Service, FailuresLoseTheirCause) {
  Bridge b;
  // The cause text must not show up in the reply. The whole dump is compared below, so an extra
  // field would fail as well.
  b.core->fail["OpenBox"] = core::NewError(core::Code::kNotFound, "Dit pakket bestaat niet meer.", false,
                                           errors::New("api: 404 geheim"));
  // A plain error has no code or user text of its own, so the reply gets "internal" and the
  // general message instead.
  b.core->fail["ListBoxes"] = errors::New("iets onverwachts");
  b.core->fail["Share"] = core::NewError(core::Code::kOffline, "Geen verbinding.", true);
  b.Start();
  EXPECT_EQ(b.Call("OpenBox", R"(["b1"])").dump(),
            R"({"value":null,"error":{"code":"not_found","message":"Dit pakket bestaat niet meer.","retryable":false}})");
  EXPECT_EQ(b.Call("ListBoxes").dump(),
            R"({"value":null,"error":{"code":"internal","message":"Er ging iets mis. Probeer het opnieuw.","retryable":false}})");
  EXPECT_EQ(b.Call("Share", R"(["b1"])")["error"]["retryable"], true);
}

TEST(Service, UnknownMethod) {
  Bridge b;
  b.Start();
  auto r = b.Call("DropTables", "[]");
  EXPECT_EQ(Code(r), "internal");
  EXPECT_TRUE(r["value"].is_null());
}

TEST(Service, FailedStartAnswersEveryReplyWithTheStartFailure) {
  Bridge b;
  b.core->fail["Start"] = core::NewError(core::Code::kAlreadyRunning, "Kavelo draait al.", false, errors::New("lock"));
  b.Start();
  // Taken after Start, so it includes what the failed start recorded; equality further down means
  // that no method added a call.
  auto before = b.core->Calls();
  // The arguments must be well formed here: ready checks them before the start failure, so a
  // malformed list would answer invalid_input. SimulateOffer gives the start failure too, not
  // "forbidden", although dev is off.
  for (const auto& [method, args] : kReplyMethods) {
    SCOPED_TRACE(method);
    auto r = b.Call(method, args);
    EXPECT_EQ(r.dump(),
              R"({"value":null,"error":{"code":"already_running","message":"Kavelo draait al.","retryable":false}})");
  }
  EXPECT_EQ(b.Call("CancelSignIn").dump(), "null");
  EXPECT_EQ(b.core->Calls(), before);  // nothing reached the engine
  EXPECT_TRUE(b.registered.empty());
  EXPECT_TRUE(b.host.opened().empty());
  // These still work.
  EXPECT_EQ(b.Call("Settings").dump(), R"({"explorerMenu":true,"closeToTray":true,"trayHintShown":false})");
  EXPECT_EQ(b.Call("TakeNotices").dump(), "[]");
  EXPECT_EQ(b.Call("Quit").dump(), "null");
  EXPECT_EQ(b.host.quits(), 1);
  auto info = b.Call("Info");
  EXPECT_EQ(info["fatal"]["code"], "already_running");
}

TEST(Service, CallsWaitForTheStart) {
  Bridge b;
  // entered tells the test that the start is under way, and release lets it end. In between the
  // start hangs inside the fake engine, so the calls below meet an unfinished start.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  b.core->on_start = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread starter([&] { b.c->Start(); });
  entered.get_future().wait();
  std::atomic<bool> answered{false};
  bool start_done_at_call = false;
  std::thread caller([&] {
    auto r = b.Call("ListBoxes");
    start_done_at_call = b.core->start_finished();
    answered = true;
    EXPECT_TRUE(r["error"].is_null());
  });
  // Settings does not wait.
  EXPECT_EQ(b.Call("Settings")["closeToTray"], true);
  std::this_thread::sleep_for(20ms);  // the caller would have answered by now if it did not wait
  // A slow machine cannot make this fail wrongly: as long as the service waits, there is no answer
  // before release is set.
  EXPECT_FALSE(answered);
  // The start is let go only here, so a Settings call that waited would have hung the test above.
  release.set_value();
  starter.join();
  caller.join();
  EXPECT_TRUE(start_done_at_call);
  auto calls = b.core->Calls();
  // The recorded order shows that the engine itself was reached after its start had ended, not
  // just that the answer came late.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "Start:end"), std::find(calls.begin(), calls.end(), "ListBoxes"));
}

TEST(Service, Info) {
  {
    // No register_menu here, so explorerMenu is false although the setting of the same name is
    // true by default.
    Bridge b(std::make_shared<FakeCore>(), /*with_register=*/false, /*dev=*/false);
    b.Start();
    EXPECT_EQ(b.Call("Info").dump(),
              R"({"version":"1.2.3","platform":"linux","dev":false,"explorerMenu":false,"simulate":false,"fatal":null})");
  }
  {
    // Development build with an engine that can simulate offers.
    Bridge b(std::make_shared<SimulatingCore>(), true, true);
    b.Start();
    auto info = b.Call("Info");
    // simulate needs both the dev option and an engine with a Simulator. Here both are present; in
    // the next block only the engine is.
    EXPECT_EQ(info["simulate"], true);
    EXPECT_EQ(info["explorerMenu"], true);
    EXPECT_EQ(b.Call("SimulateOffer", R"(["vidiror"])")["value"]["id"], "sim-vidiror");
  }
  {
    // The simulator is refused outside a development build.
    Bridge b(std::make_shared<SimulatingCore>(), true, false);
    b.Start();
    EXPECT_EQ(b.Call("Info")["simulate"], false);
    auto r = b.Call("SimulateOffer", R"(["shell"])");
    EXPECT_EQ(Code(r), "forbidden");
    EXPECT_EQ(r["error"]["message"], "Dit kan alleen in een ontwikkelbuild.");
  }
}

TEST(Service, CancelSignInReachesAStartedEngine) {
  Bridge b;
  b.Start();
  EXPECT_EQ(b.Call("CancelSignIn").dump(), "null");
  EXPECT_TRUE(b.core->Called("CancelSignIn"));
}

// The steps build on one another. The menu setting starts as true, so "[true,false]" changes only
// closeToTray; "[false,false]" then changes the menu and registers false; going back to true
// registers again, this time with an error set.
TEST(Service, SaveSettings) {
  Bridge b;
  b.Start();
  // Unchanged explorerMenu: the registry is left alone.
  auto r = b.Call("SaveSettings", "[true,false]");
  EXPECT_EQ(r["value"].dump(), R"({"explorerMenu":true,"closeToTray":false,"trayHintShown":false})");
  EXPECT_TRUE(b.registered.empty());
  // Read from the directory, not through the controller, to show that the change was written.
  EXPECT_FALSE(LoadSettings(b.dir).close_to_tray);
  // Changed: Register once with the new value.
  r = b.Call("SaveSettings", "[false,false]");
  EXPECT_TRUE(r["error"].is_null());
  EXPECT_EQ(b.registered, std::vector<bool>{false});
  // A registry failure: the setting stays saved.
  b.register_error = errors::New("registry kapot");
  r = b.Call("SaveSettings", "[true,false]");
  EXPECT_EQ(Code(r), "internal");
  EXPECT_EQ(r["error"]["message"], "Het menu van de bestandsbeheerder kon niet worden aangepast.");
  EXPECT_TRUE(r["value"].is_null());
  EXPECT_TRUE(LoadSettings(b.dir).explorer_menu);
}

TEST(Service, SaveSettingsWriteFailureKeepsTheChangeInMemory) {
  Bridge b;
  b.Start();
  // Make shell.json unwritable: a directory in its place.
  ASSERT_FALSE(platform::MakeDirs(b.dir + "/shell.json"));
  auto r = b.Call("SaveSettings", "[false,false]");
  EXPECT_EQ(Code(r), "internal");
  EXPECT_EQ(r["error"]["message"], "De instellingen konden niet worden bewaard.");
  EXPECT_TRUE(b.registered.empty());  // not reached after a failed write
  // The reply was an error, yet both new values are in force in the running controller.
  EXPECT_EQ(b.Call("Settings").dump(), R"({"explorerMenu":false,"closeToTray":false,"trayHintShown":false})");
}

TEST(Service, PickFilesFailure) {
  Bridge b;
  b.host.picked = errors::New("geen display");
  b.Start();
  auto r = b.Call("PickFiles");
  EXPECT_EQ(Code(r), "internal");
  EXPECT_EQ(r["error"]["message"], "Het bestandsvenster kon niet worden geopend.");
}

TEST(PortalURL, Cases) {
  struct Case {
    const char* server;
    const char* want;  // nullptr: nothing
  };
  const std::vector<Case> cases = {
      {"http://localhost:8080", "http://localhost:8080/#/regio"},
      {"https://box.example:8443/api/v1?x=1#y", "https://box.example:8443/#/regio"},
      {"HTTPS://Box.Example", "https://Box.Example/#/regio"},
      {"http://127.0.0.1/", "http://127.0.0.1/#/regio"},
      {"http://[::1]:9000", "http://[::1]:9000/#/regio"},
      {"http://box.example", nullptr},
      {"http://localhost.evil.example", nullptr},
      {"https://user:pw@box.example", nullptr},
      {"https://@box.example", nullptr},
      {"ftp://box.example", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https://", nullptr},
      {"https:///pad", nullptr},
      {"box.example", nullptr},
      {"", nullptr},
      {"https://box.example:80x", nullptr},
      {"https://box example", nullptr},
      {"https://[::1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto got = PortalURL(c.server, "regio");
    if (!c.want) {
      // The text after << is built only when the check fails, which is when got holds a value, so
      // an empty result is not dereferenced.
      EXPECT_FALSE(got.has_value()) << got->url;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->url, c.want);
  }
}

TEST(Service, OpenPortal) {
  {
    Bridge b;
    b.core->status.server_url = "https://box.example:8443/api";
    b.Start();
    EXPECT_EQ(b.Call("OpenPortal")["value"].dump(), "{}");
    EXPECT_EQ(b.host.opened(), std::vector<std::string>{"https://box.example:8443/#/regio"});
  }
  {
    Bridge b;
    b.core->status.server_url = "http://box.example";
    b.Start();
    auto r = b.Call("OpenPortal");
    EXPECT_EQ(Code(r), "server_invalid");
    EXPECT_EQ(r["error"]["message"], "Het adres van de server is onbekend. Stel het in bij Instellingen.");
    EXPECT_TRUE(b.host.opened().empty());
  }
  {
    Bridge b;
    b.core->status.server_url = "https://box.example:8443";
    b.host.open_url_error = errors::New("geen browser");
    b.Start();
    auto r = b.Call("OpenPortal");
    EXPECT_EQ(Code(r), "internal");
    // The message names host and port, enough to open the portal by hand; the cause "geen browser"
    // stays out of it.
    EXPECT_EQ(r["error"]["message"], "De browser kon niet worden geopend. Open het portaal zelf: box.example:8443.");
  }
  {
    Bridge b;
    // The Status error must arrive with its own code instead of turning into server_invalid or
    // internal.
    b.core->fail["Status"] = core::NewError(core::Code::kOffline, "Geen verbinding.", true);
    b.Start();
    EXPECT_EQ(Code(b.Call("OpenPortal")), "offline");
  }
}

}  // namespace
}  // namespace kavelo::shell
