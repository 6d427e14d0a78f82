// Sign-in orchestration against the local box server: development sign-in,
// the silent restore with the notice of resumed uploads, Microsoft sign-in
// behind the fakes, sign-out, and the Microsoft 365 states.
#include <algorithm>

#include "engine/box_fixture.h"
#include "engine/engine_fixture.h"
#include "graph/error.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;
using core::EventType;

std::string ConfigText(const std::string& dir) {
  return platform::ReadFile(dir + "/config.json", 1 << 16).value_or("");
}

class SignInTest : public EngineTest {};

TEST_F(SignInTest, DevelopmentSignIn) {
  StartServer();
  Engine& e = StartEngine();
  ASSERT_FALSE(e.SignInDev(kCtx, " Ann@Example.org "));
  core::Status s = StatusNow();
  ASSERT_TRUE(s.account);
  EXPECT_EQ(s.account->email, "ann@example.org");
  EXPECT_EQ(s.account->tenant_id, "dev");
  EXPECT_EQ(s.graph, core::GraphState::kNone);
  EXPECT_EQ(s.files, core::FilesState::kUnknown);
  // The server is the built-in default, so it is not saved.
  EXPECT_EQ(ConfigText(dir_.path + "/Kavelo"),
            R"({"v":1,"serverUrl":"","account":{"email":"ann@example.org","name":"ann","tenantId":"dev"}})");
  e.Close(kCtx).Ignore();
  // Statuses of the connection, then the sign-in's status and the whole
  // list, and nothing else.
  std::vector<core::Event> seen;
  for (auto& ev : events_.All())
    if (ev.type != EventType::kJob && ev.type != EventType::kTotals) seen.push_back(ev);
  size_t first = seen.size();
  for (size_t i = 0; i < seen.size(); ++i)
    if (seen[i].type == EventType::kStatus && std::get<core::Status>(seen[i].data).account) {
      first = i;
      break;
    }
  ASSERT_EQ(first + 2, seen.size());
  EXPECT_EQ(seen[first + 1].type, EventType::kBoxes);
  EXPECT_EQ(std::get<core::BoxChange>(seen[first + 1].data).box_id, "");
  for (size_t i = 0; i < first; ++i) EXPECT_EQ(seen[i].type, EventType::kStatus);  // no sign-in events
}

TEST_F(SignInTest, AChosenServerIsSavedWithTheAccount) {
  StartServer();
  Options o = BaseOptions();
  o.default_server_url = "https://default.example";
  Engine& e = StartEngine(o);
  ASSERT_TRUE(e.SetServer(kCtx, server_->Origin()).has_value());
  ExpectCode(e.SignIn(kCtx), Code::kSigninFailed, "Deze server staat in ontwikkelmodus: log in met een e-mailadres.");
  ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
  EXPECT_NE(ConfigText(dir_.path + "/Kavelo").find(R"("serverUrl":")" + server_->Origin() + "\""), std::string::npos);
  // Reauthenticate has nothing to do on a development server; SharePoint is not there.
  EXPECT_FALSE(e.Reauthenticate(kCtx));
  ExpectCode(e.GrantFiles(kCtx), Code::kFilesConsent, "SharePoint is niet beschikbaar in de ontwikkelmodus.");
}

TEST_F(SignInTest, OperationsThatNeedAUser) {
  StartServer();
  Engine& e = StartEngine();
  ExpectCode(e.Reauthenticate(kCtx), Code::kNotSignedIn, "Je bent niet ingelogd.");
  ExpectCode(e.GrantFiles(kCtx), Code::kNotSignedIn, "Je bent niet ingelogd.");
  ExpectCode(e.SignInDev(kCtx, "geen adres"), Code::kInvalidInput);
  EXPECT_FALSE(StatusNow().account);
  e.CancelSignIn();  // nothing runs: nothing happens
}

TEST_F(SignInTest, SilentRestoreAnnouncesResumedUploadsOnce) {
  StartServer();
  const std::string origin = server_->Origin();
  SaveAnn("");  // the default server
  SeedJobs(origin, "dev/ann@example.org", 2);
  // The seeded jobs name a box the server does not know: once Ann is signed
  // in, a job that runs is dropped with a notice of its own. Their box
  // look-ups are held until the sign-in has counted what resumed, so the
  // queue still holds them then however the threads are scheduled.
  std::atomic<bool> release{false};
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release_at_end{release};
  Options o = BaseOptions();
  auto hc = std::make_shared<InterceptHTTP>(o.http);
  hc->Answer([&release](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "GET" && req.url.find("/api/v1/boxes/") != std::string::npos)
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::nullopt;
  });
  o.http = hc;
  Engine& e = StartEngine(std::move(o));
  auto resumedNotices = [&] {
    std::vector<core::Notice> out;
    for (auto& ev : events_.Of(EventType::kNotice))
      if (std::get<core::Notice>(ev.data).message.ends_with("hervat.")) out.push_back(std::get<core::Notice>(ev.data));
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return !resumedNotices().empty(); }));
  release = true;
  auto notices = resumedNotices();
  ASSERT_EQ(notices.size(), 1u);
  const auto& n = notices[0];
  EXPECT_EQ(n.message, "2 uploads hervat.");
  EXPECT_EQ(n.level, core::NoticeLevel::kInfo);
  EXPECT_FALSE(n.code);
  EXPECT_EQ(StatusNow().account->email, "ann@example.org");

  // Signing in again as Ann keeps her queue and announces nothing.
  ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
  e.Close(kCtx).Ignore();
  EXPECT_EQ(resumedNotices().size(), 1u);
}

TEST_F(SignInTest, AnotherAccountDropsTheKeysAndLoadsItsOwnQueue) {
  StartServer();
  const std::string origin = server_->Origin();
  SeedJobs(origin, "dev/bob@example.org", 1);
  Engine& e = StartEngine();
  ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
  EngineProbe::CacheKey(e, kBoxID);
  ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
  EXPECT_TRUE(EngineProbe::HoldsKey(e, kBoxID));  // the same account keeps them

  ASSERT_FALSE(e.SignInDev(kCtx, "bob@example.org"));
  EXPECT_FALSE(EngineProbe::HoldsKey(e, kBoxID));
  EXPECT_EQ(StatusNow().account->email, "bob@example.org");
  ASSERT_TRUE(events_.WaitForType(EventType::kNotice));
  EXPECT_EQ(std::get<core::Notice>(events_.Of(EventType::kNotice)[0].data).message, "1 upload hervat.");
}

TEST_F(SignInTest, AMicrosoft365FailureWhileSignedOutChangesNothing) {
  StartServer();
  Engine& e = StartEngine();
  WaitConnected("dev");
  events_.Clear();
  Err interaction = core::NewError(Code::kGraphInteraction, "Microsoft vraagt je opnieuw aan te melden.");
  ExpectCode(EngineProbe::Fail(e, interaction), Code::kGraphInteraction);
  ExpectCode(EngineProbe::Fail(e, core::NewError(Code::kFilesConsent, "Geef toestemming.")), Code::kFilesConsent);
  ExpectCode(EngineProbe::Fail(e, core::NewError(Code::kSessionExpired, "Verlopen.")), Code::kSessionExpired);
  core::Status s = StatusNow();
  EXPECT_EQ(s.graph, core::GraphState::kNone);
  EXPECT_EQ(s.files, core::FilesState::kUnknown);
  e.Close(kCtx).Ignore();
  EXPECT_TRUE(events_.Of(EventType::kStatus).empty());
}

// Entra sign-in against the fake of Microsoft's sign-in, which is Linux-only
// (it needs a TLS server).
#ifndef _WIN32
std::vector<EventType> Types(const std::vector<core::Event>& events) {
  std::vector<EventType> out;
  for (auto& e : events) out.push_back(e.type);
  return out;
}

class EntraSignInTest : public EngineTest {
 protected:
  void SetUp() override { StartServer(/*entra=*/true); }
};

TEST_F(EntraSignInTest, InteractiveSignInThenSilentRestore) {
  Engine& e = StartEngine();
  ExpectCode(e.SignInDev(kCtx, "ann@example.org"), Code::kDevRefused, "Deze server staat niet in ontwikkelmodus.");
  WaitConnected("entra");
  events_.Clear();

  Err err = e.SignIn(kCtx);
  ASSERT_FALSE(err) << err.Text();
  core::Status s = StatusNow();
  ASSERT_TRUE(s.account);
  EXPECT_EQ(s.account->email, "ann@example.org");
  EXPECT_EQ(s.account->tenant_id, kTenant);
  EXPECT_EQ(s.graph, core::GraphState::kOk);

  ASSERT_TRUE(events_.WaitFor([](const std::vector<core::Event>& all) {
    for (auto& ev : all)
      if (ev.type == EventType::kSignin && std::get<core::SignInProgress>(ev.data).phase == core::SignInPhase::kDone)
        return true;
    return false;
  }));
  std::vector<core::Event> seen;
  for (auto& ev : events_.All())
    if (ev.type != EventType::kJob && ev.type != EventType::kTotals) seen.push_back(ev);
  EXPECT_EQ(Types(seen), (std::vector<EventType>{EventType::kSignin, EventType::kSignin, EventType::kStatus,
                                                 EventType::kBoxes, EventType::kSignin}));
  EXPECT_EQ(std::get<core::SignInProgress>(seen[0].data).phase, core::SignInPhase::kBrowser);
  EXPECT_EQ(std::get<core::SignInProgress>(seen[1].data).phase, core::SignInPhase::kExchanging);

  // The next start signs Ann in from the stored refresh token.
  e.Close(kCtx).Ignore();
  engine_.reset();
  Engine& again = StartEngine();
  ASSERT_TRUE(Eventually([&] { return StatusNow().account.has_value(); }));
  EXPECT_EQ(StatusNow().graph, core::GraphState::kOk);
  (void)again;
}

// Microsoft out of reach at the start keeps the saved sign-in (and its
// refresh token, with which the next try signs Ann in); only its refusal
// ends it.
TEST_F(EntraSignInTest, ASignInIsKeptWhileMicrosoftCannotBeReachedAndEndsOnlyWhenRefused) {
  Engine& first = StartEngine();
  WaitConnected("entra");
  ASSERT_FALSE(first.SignIn(kCtx));
  first.Close(kCtx).Ignore();
  engine_.reset();

  struct Case {
    const char* name;
    testing::TokenFailure failure;
    bool kept;
  };
  for (const Case& c : {Case{"out of reach", {.status = 503}, true},
                        Case{"refused", {.status = 400, .error = "invalid_grant"}, false}}) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    identity_->FailNextToken(c.failure);
    StartEngine();
    auto waitedFor = [](const core::Event& ev) {
      return ev.type == EventType::kStatus && std::get<core::Status>(ev.data).saved_account.has_value();
    };
    if (c.kept) {
      // The first try fails; the saved account is shown meanwhile, and the
      // next try signs in with the refresh token that was kept.
      ASSERT_TRUE(events_.WaitFor([&](const std::vector<core::Event>& all) {
        return std::any_of(all.begin(), all.end(), waitedFor);
      }));
      ASSERT_TRUE(Eventually([&] { return StatusNow().account.has_value(); }));
      EXPECT_FALSE(StatusNow().saved_account);
    } else {
      ASSERT_TRUE(Eventually([&] { return logs_->Has("stil inloggen niet gelukt"); }));
      core::Status s = StatusNow();
      EXPECT_FALSE(s.account);
      EXPECT_FALSE(s.saved_account);
      for (auto& ev : events_.All()) EXPECT_FALSE(waitedFor(ev));
    }
    engine_->Close(kCtx).Ignore();
    engine_.reset();
  }
}

TEST_F(EntraSignInTest, Microsoft365StatesFollowTheFailures) {
  Engine& e = StartEngine();
  ASSERT_FALSE(e.SignIn(kCtx));

  ExpectCode(EngineProbe::KeyError(e, graph::NewError(graph::KindForbidden, 403)), Code::kKeyStore);
  EXPECT_EQ(StatusNow().graph, core::GraphState::kOk);
  ExpectCode(EngineProbe::KeyError(e, graph::NewError(graph::KindUnauthorized, 401)), Code::kGraphInteraction,
             "Microsoft vraagt je opnieuw aan te melden voor OneDrive en mail.");
  EXPECT_EQ(StatusNow().graph, core::GraphState::kInteraction);
  ExpectCode(EngineProbe::DriveError(e, graph::NewError(graph::KindUnauthorized, 401)), Code::kFilesConsent);
  EXPECT_EQ(StatusNow().files, core::FilesState::kConsent);

  // Signing in again for Microsoft 365 brings it back.
  ASSERT_FALSE(e.Reauthenticate(kCtx));
  EXPECT_EQ(StatusNow().graph, core::GraphState::kOk);
  EXPECT_EQ(StatusNow().files, core::FilesState::kConsent);  // the same account keeps it
}

TEST_F(EntraSignInTest, GrantFilesCancelledLeavesTheFilesState) {
  Engine& e = StartEngine();
  ASSERT_FALSE(e.SignIn(kCtx));
  EngineProbe::Fail(e, core::NewError(Code::kFilesConsent, "Geef toestemming.")).Ignore();
  ASSERT_EQ(StatusNow().files, core::FilesState::kConsent);
  // The sign-in's last event is delivered before the next sign-in starts.
  ASSERT_TRUE(events_.WaitFor([](const std::vector<core::Event>& all) {
    for (auto& ev : all)
      if (ev.type == EventType::kSignin && std::get<core::SignInProgress>(ev.data).phase == core::SignInPhase::kDone)
        return true;
    return false;
  }));
  events_.Clear();

  // The user closes the sign-in while the browser is open.
  browser_ = [this](const std::string&) -> Err {
    engine_->CancelSignIn();
    return {};
  };
  ExpectCode(e.GrantFiles(kCtx), Code::kSigninCancelled);
  EXPECT_EQ(StatusNow().files, core::FilesState::kConsent);
  ASSERT_TRUE(events_.WaitFor([](const std::vector<core::Event>& all) {
    return !all.empty() && all.back().type == EventType::kSignin &&
           std::get<core::SignInProgress>(all.back().data).phase != core::SignInPhase::kBrowser;
  }));
  auto last = std::get<core::SignInProgress>(events_.Of(EventType::kSignin).back().data);
  EXPECT_EQ(last.phase, core::SignInPhase::kCancelled);
  ASSERT_TRUE(last.error);
  EXPECT_EQ(last.error->code, Code::kSigninCancelled);

  browser_ = nullptr;
  ASSERT_FALSE(e.GrantFiles(kCtx));
  EXPECT_EQ(StatusNow().files, core::FilesState::kGranted);
}

TEST_F(EntraSignInTest, SignOutWhenTheRefreshTokenCannotBeDeleted) {
  Engine& e = StartEngine();
  ASSERT_FALSE(e.SignIn(kCtx));
  ASSERT_TRUE(events_.WaitForType(EventType::kBoxes));  // the sign-in's events are delivered
  events_.Clear();
  secrets_->fail_delete = true;

  Err err = e.SignOut(kCtx);
  ExpectCode(err, Code::kSecretStore);
  core::Status s = StatusNow();
  EXPECT_FALSE(s.account);
  EXPECT_EQ(s.graph, core::GraphState::kNone);
  ExpectCode(e.Reauthenticate(kCtx), Code::kNotSignedIn, "Je bent niet ingelogd.");
  e.Close(kCtx).Ignore();
  std::vector<core::Event> seen;
  for (auto& ev : events_.All())
    if (ev.type == EventType::kStatus || ev.type == EventType::kBoxes) seen.push_back(ev);
  ASSERT_EQ(Types(seen), (std::vector<EventType>{EventType::kStatus, EventType::kBoxes}));
  EXPECT_FALSE(std::get<core::Status>(seen[0].data).account);
  // The last account stays saved, so the next start shows its queue.
  EXPECT_NE(ConfigText(dir_.path + "/Kavelo").find("ann@example.org"), std::string::npos);
}

#endif  // _WIN32

}  // namespace
}  // namespace kavelo::engine::enginetest
