/*
 * Drives Session through sign-in, token renewal, restore and sign-out against a fake Microsoft
 * identity server, and checks the result a caller gets as well as what the server and the secret
 * store recorded. The fixture owns the fake, an HTTP client that leads to it, a memory store and a
 * clock that moves when a test sets it; sessions made in one test share these, so a second session
 * stands for the next start of the program. The later tests stop a call halfway at a gate, run a
 * sign-out or a new sign-in meanwhile, and then let the call finish.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "auth/entra.h"
#include "auth/listener.h"
#include "base/http_curl.h"
#include "secret/chunked.h"
#include "secret/secret.h"
#include "secret/test_keyring.h"
#include "testing/ms_identity.h"

namespace kavelo::auth {
namespace {

using namespace std::chrono_literals;
using core::Code;

constexpr const char* kClient = "6731de76-14a6-49ae-97bc-6eba6914391e";
constexpr const char* kTenant = "contoso.onmicrosoft.com";
const std::string kAPIScope = std::string("api://") + kClient + "/access_as_user";
constexpr const char* kSecretName = "kavelo.example/rt";

// When AsError finds no core error the code becomes kInternal, which none of these tests expects,
// so a plain error shows up as a failed comparison and not as a null dereference.
Code CodeOf(const Err& e) {
  auto* ce = core::AsError(e);
  return ce ? ce->code() : Code::kInternal;
}
// Falls back to the full text for an error that is not a core error, so that a failed comparison
// prints what came instead.
std::string MessageOf(const Err& e) {
  auto* ce = core::AsError(e);
  return ce ? ce->message() : e.Text();
}

// The query parameters of an address, in the order they stand.
std::vector<std::pair<std::string, std::string>> QueryOf(const std::string& address) {
  std::vector<std::pair<std::string, std::string>> out;
  // Without a '?' find gives npos, and npos + 1 wraps to 0, so the whole address is then taken as
  // the query.
  std::string q = address.substr(address.find('?') + 1);
  size_t start = 0;
  // The bound is <= so that the empty piece after a closing '&' still counts. For "a=1&b=2" the
  // first '&' is at 1 + 2 = 3, the next start is 4, and the second piece finds no '&' and ends the
  // loop. Names and values stay encoded.
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = pair.find('=');
    // A piece without '=' becomes its own value: eq is npos, so "flag" gives the pair flag, flag.
    out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Members are initialised in the order they stand, and hc uses identity, so identity has to stay
// above it. The clock and browser lambdas capture the fixture, so a session must not call them
// once the fixture is gone.
class SessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<testing::FakeIdentity> identity = testing::FakeIdentity::MustStart(kTenant, kClient);
  // Sessions keep Microsoft's real host names in their endpoints, and it is this client that
  // brings those requests to the fake. A test that needs its own client wraps this one.
  std::shared_ptr<http::Client> hc = http::NewCurlClient(testing::ClientOptions({&identity->server()}));
  // Shared by the sessions that Make builds without a store of their own, so what one of them
  // saves another can restore.
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();

  std::mutex mu;
  // Filled together with pages under mu, so the same index in both lists belongs to the same
  // sign-in.
  std::vector<std::string> opened;
  std::vector<testing::BrowseResult> pages;
  // The browser follows the address at once, as a user who is already
  // signed in at Microsoft would.
  BrowserFunc browser = [this](const std::string& address) -> Err {
    // Runs outside the lock, as it makes the whole round trip: from the authorisation address
    // through the redirect to the loopback listener, whose page it returns.
    auto page = testing::Browse(*hc, address);
    std::lock_guard lock(mu);
    opened.push_back(address);
    pages.push_back(page);
    return {};
  };

  Time t0 = SystemNow();
  // Atomic because sessions read the clock from std::async threads. The time is t0 plus this
  // offset, so 7200 means two hours after the fixture was built, however long the test really
  // takes.
  std::atomic<int64_t> clock_offset{0};  // seconds

  // A null store means the fixture's shared one. The browser member is handed over here, so a test
  // that wants another browser assigns it before calling Make.
  std::shared_ptr<Session> Make(std::shared_ptr<secret::Store> store = nullptr, std::string mode = "entra") {
    auto s = Session::New(kClient, identity->Authority(), kAPIScope, mode, browser, store ? store : secrets,
                          kSecretName, hc);
    EXPECT_TRUE(s) << s.error().Text();
    if (!s) return nullptr;
    (*s)->SetClock([this] { return t0 + clock_offset.load() * 1s; });
    return *s;
  }

  // A missing entry and a failed read both give an empty string, which the tests compare with to
  // see that no token is kept.
  std::string Stored(secret::Store& store) {
    auto v = store.Get(Context::Background(), kSecretName);
    return v ? std::string(AsText(*v)) : "";
  }

  // Counts code exchanges and refreshes alike. An unchanged count after a Token call proves that
  // the answer came from the cache.
  size_t TokenRequests() { return identity->TokenRequests().size(); }
};

TEST_F(SessionTest, NewChecksTheServersEntraSettings) {
  const std::string auth = identity->Authority();
  struct Case {
    std::string client, authority, scope, mode;
    const char* message;
  };
  const char* kBad = "De server geeft geen bruikbare inloggegevens voor Microsoft.";
  // The fourth row keeps client and scope in step, so it is not a mismatch between them that is
  // refused; the fifth row has a good client but a scope that belongs to another application id.
  const Case cases[] = {
      {kClient, "https://login.microsoftonline.com/contoso/v2.0", kAPIScope, "entra", kBad},
      {kClient, auth + "?x=1", kAPIScope, "entra", kBad},
      {kClient, "https://login.example.com/contoso", kAPIScope, "entra", kBad},
      {"kavelo-app", auth, "api://kavelo-app/access_as_user", "entra", kBad},
      {kClient, auth, "api://00000003-0000-0000-c000-000000000000/access_as_user", "entra", kBad},
      {kClient, auth, kAPIScope, "saml", "De server gebruikt een onbekende manier van inloggen."},
  };
  for (const Case& c : cases) {
    auto s = Session::New(c.client, c.authority, c.scope, c.mode, browser, secrets, kSecretName, hc);
    ASSERT_FALSE(s) << c.authority;
    EXPECT_EQ(CodeOf(s.error()), Code::kServerInvalid);
    EXPECT_EQ(MessageOf(s.error()), c.message);
  }
  // The other arguments are the ones Make passes, so the missing store alone decides the code.
  auto none = Session::New(kClient, auth, kAPIScope, "entra", browser, nullptr, kSecretName, hc);
  EXPECT_EQ(CodeOf(none.error()), Code::kSecretStore);
  EXPECT_EQ(MessageOf(none.error()), "Er is geen sleutelopslag beschikbaar.");

  // Development mode takes empty Entra settings and no browser, but it is still given a store.
  auto dev = Session::New("", "", "", "dev", nullptr, secrets, kSecretName, hc);
  ASSERT_TRUE(dev);
  EXPECT_TRUE((*dev)->Dev());

  auto ok = Make();
  EXPECT_EQ(ok->authorize_endpoint(), "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
  EXPECT_EQ(ok->token_endpoint(), "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
}

TEST_F(SessionTest, InteractiveSignIn) {
  auto s = Make();
  std::vector<core::SignInPhase> phases;
  SignInOptions opts;
  // The exact list of names below has no login_hint, which proves that the hint is left out; with
  // select_account the user picks the account.
  opts.login_hint = "anna@contoso.nl";  // never sent for a login
  opts.progress = [&](core::SignInPhase p) { phases.push_back(p); };
  // SignIn returns an Err, which is false when it is empty, so ASSERT_FALSE means success here.
  // Token returns a Result, which is true on success, so the two read the opposite way round.
  ASSERT_FALSE(s->SignIn(Context::Background(), opts));
  EXPECT_EQ(phases, (std::vector<core::SignInPhase>{core::SignInPhase::kBrowser, core::SignInPhase::kExchanging}));
  EXPECT_TRUE(s->SignedIn());

  // The authorisation address: parameters sorted by name, form-encoded.
  ASSERT_EQ(opened.size(), 1u);
  auto query = QueryOf(opened[0]);
  std::vector<std::string> names;
  for (auto& [k, v] : query) names.push_back(k);
  // Comparing the whole list catches a missing, an extra and a misplaced parameter in one go.
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method", "nonce", "prompt",
                                             "redirect_uri", "response_mode", "response_type", "scope", "state"}));
  auto req = identity->AuthorizeRequests().at(0);
  EXPECT_EQ(req["prompt"], "select_account");
  // The user consents to the API and the Graph scopes in one visit, while the code exchange below
  // asks for the API scope alone. The Graph token comes later, from the refresh token.
  EXPECT_EQ(req["scope"], openIDScope(kAPIScope) + " " + graphScopes());
  EXPECT_TRUE(req["redirect_uri"].starts_with("http://localhost:"));
  EXPECT_EQ(req["redirect_uri"].find('/', 7), std::string::npos);  // no path
  EXPECT_EQ(req["state"].size(), 43u);
  EXPECT_EQ(req["nonce"].size(), 43u);
  // Looks at the raw address, where the form encoding can still be seen: a space is '+', ':' is
  // %3A and '/' is %2F.
  EXPECT_NE(opened[0].find("&scope=openid+profile+offline_access+api%3A%2F%2F"), std::string::npos);

  // The browser ended on the success page of the loopback listener.
  EXPECT_EQ(pages[0].status, 200);
  EXPECT_EQ(pages[0].body, callbackPage(false));

  // The code was exchanged with the verifier (the fake checks it) for the API scope.
  auto forms = identity->TokenRequests();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0]["grant_type"], "authorization_code");
  EXPECT_EQ(forms[0]["scope"], openIDScope(kAPIScope));
  EXPECT_EQ(forms[0]["code_verifier"].size(), 64u);
  // OAuth wants the same redirect address in the exchange as in the authorisation request,
  // including the port of the listener.
  EXPECT_EQ(forms[0]["redirect_uri"], req["redirect_uri"]);
  EXPECT_EQ(forms[0]["client_id"], kClient);

  // Read before the Graph call, because that call redeems this token and replaces it in the store.
  std::string rt = Stored(*secrets);
  EXPECT_TRUE(rt.starts_with("rt-"));
  auto api = s->Token(Context::Background(), Resource::kAPI);
  ASSERT_TRUE(api);
  EXPECT_TRUE(identity->Issued(*api, kAPIScope));
  EXPECT_EQ(TokenRequests(), 1u);  // from the cache

  // The exchange gave a token for the API only, so the first Graph call finds nothing cached and
  // has to renew.
  auto graph = s->Token(Context::Background(), Resource::kGraph);
  ASSERT_TRUE(graph) << graph.error().Text();
  EXPECT_TRUE(identity->Issued(*graph, "Mail.Send"));
  forms = identity->TokenRequests();
  EXPECT_EQ(forms.back()["grant_type"], "refresh_token");
  EXPECT_EQ(forms.back()["refresh_token"], rt);
  EXPECT_EQ(forms.back()["scope"], openIDScope(graphScopes()));
  // Microsoft rotated the refresh token: the new one is kept.
  EXPECT_NE(Stored(*secrets), rt);
}

TEST_F(SessionTest, IDTokenAndRefreshTokenAreRequired) {
  auto s = Make();
  // The sign-in gets as far as the token answer and fails on the nonce check, so the assertions
  // below also show that tokens from an unchecked answer are neither kept nor stored.
  identity->SetWrongNonce(true);
  Err e = s->SignIn(Context::Background(), {});
  EXPECT_EQ(CodeOf(e), Code::kSigninFailed);
  EXPECT_EQ(MessageOf(e), "Het inloggen kon niet worden gecontroleerd. Probeer het opnieuw.");
  EXPECT_FALSE(s->SignedIn());
  EXPECT_EQ(Stored(*secrets), "");

  identity->SetWrongNonce(false);
  // Without a refresh token nothing could be renewed or restored later, so the whole sign-in fails
  // although the exchange itself was answered.
  identity->SetOmitRefreshToken(true);
  e = s->SignIn(Context::Background(), {});
  EXPECT_EQ(MessageOf(e), "Microsoft gaf geen inlogtoken voor deze computer.");
  EXPECT_FALSE(s->SignedIn());
}

TEST_F(SessionTest, FailedCallbacksAndExchanges) {
  auto s = Make();
  struct Case {
    const char* error;
    bool empty;
    Code code;
    const char* message;
  };
  const Case cases[] = {
      {"access_denied", false, Code::kSigninFailed, "Het inloggen is afgebroken of geweigerd."},
      {"server_error", false, Code::kSigninFailed, "Inloggen bij Microsoft is mislukt."},
      {"", true, Code::kSigninFailed, "Inloggen bij Microsoft is mislukt."},
  };
  for (const Case& c : cases) {
    identity->FailNextAuthorize(c.error, c.empty);
    Err e = s->SignIn(Context::Background(), {});
    EXPECT_EQ(CodeOf(e), c.code) << c.error;
    EXPECT_EQ(MessageOf(e), c.message) << c.error;
    // The browser is told about the failure too: the listener answers with the failure page, not
    // the success page.
    EXPECT_EQ(pages.back().body, callbackPage(true));
  }
  // A failed callback brings no code, so none of the three attempts reached the token endpoint.
  EXPECT_EQ(TokenRequests(), 0u);

  // The same exchange fails in two ways: a 503 is a temporary fault that may be tried again, while
  // a 400 with invalid_grant is a failed sign-in. It is not reported as an expired session, as a
  // renewal with that error would be.
  identity->FailNextToken({.status = 503});
  Err e = s->SignIn(Context::Background(), {});
  EXPECT_EQ(CodeOf(e), Code::kOffline);
  EXPECT_TRUE(core::AsError(e)->retryable());
  identity->FailNextToken({.status = 400, .error = "invalid_grant"});
  EXPECT_EQ(MessageOf(s->SignIn(Context::Background(), {})), "Inloggen bij Microsoft is mislukt.");
  EXPECT_FALSE(s->SignedIn());

  // Consent refused for files: the files purpose says so.
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  identity->FailNextAuthorize("consent_required");
  SignInOptions files;
  files.purpose = Purpose::kFiles;
  e = s->SignIn(Context::Background(), files);
  EXPECT_EQ(CodeOf(e), Code::kFilesConsent);
  EXPECT_EQ(MessageOf(e), "De toestemming voor de SharePoint-bestanden is niet gegeven.");
  EXPECT_TRUE(s->SignedIn());  // a failed sign-in for another purpose keeps the session
}

TEST_F(SessionTest, PreconditionsOfSignIn) {
  auto s = Make();
  SignInOptions graph;
  // A Graph sign-in extends a session that is already there, so without one it is refused before a
  // browser opens.
  graph.purpose = Purpose::kGraph;
  EXPECT_EQ(CodeOf(s->SignIn(Context::Background(), graph)), Code::kNotSignedIn);
  auto nob = Session::New(kClient, identity->Authority(), kAPIScope, "entra", nullptr, secrets, kSecretName, hc).value();
  EXPECT_EQ(MessageOf(nob->SignIn(Context::Background(), {})), "De browser kan niet worden geopend.");
  EXPECT_TRUE(opened.empty());
}

TEST_F(SessionTest, BusyCancelAndTimeout) {
  std::promise<std::string> address;
  std::atomic<bool> once{false};
  browser = [&](const std::string& a) -> Err {
    // The timed sign-in further down calls this browser again, and a second set_value on one
    // promise would throw.
    if (!once.exchange(true)) address.set_value(a);
    return {};  // the user never comes back
  };
  auto s = Make();
  std::future<Err> first = std::async(std::launch::async, [&] { return s->SignIn(Context::Background(), {}); });
  // Makes sure the first attempt is already running. Otherwise the call below could become the
  // first attempt itself and wait for a callback that never comes.
  address.get_future().wait();
  Err busy = s->SignIn(Context::Background(), {});
  EXPECT_EQ(CodeOf(busy), Code::kBusy);
  EXPECT_EQ(MessageOf(busy), "Er loopt al een inlogpoging. Rond die af of annuleer hem.");
  // Ends the attempt that waits in the other thread. A timeout gives the same code,
  // kSigninCancelled, so a caller has to look at the wrapped cause to tell Canceled from
  // DeadlineExceeded.
  s->Cancel();
  Err cancelled = first.get();
  EXPECT_EQ(CodeOf(cancelled), Code::kSigninCancelled);
  EXPECT_EQ(MessageOf(cancelled), "Het inloggen is afgebroken of verlopen.");
  EXPECT_TRUE(errors::Is(cancelled, errors::Canceled));

  s->SetTimeout(50ms);
  // That this attempt runs into its timeout, and is not refused as busy, also shows that the
  // cancelled one gave up its place.
  Err timed_out = s->SignIn(Context::Background(), {});
  EXPECT_EQ(CodeOf(timed_out), Code::kSigninCancelled);
  EXPECT_TRUE(errors::Is(timed_out, errors::DeadlineExceeded));
  s->Cancel();  // nothing runs: nothing happens
}

TEST_F(SessionTest, TenParallelCallsShareOneRenewal) {
  auto s = Make();
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  clock_offset = 2 * 3600;  // the cached token has expired
  // Keeps the renewal under way long enough for the other calls to arrive while it runs. A call
  // that comes later still finds the new token in the cache, so the count holds either way.
  identity->SetTokenDelay(50ms);
  size_t before = TokenRequests();
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return s->Token(Context::Background(), Resource::kAPI); }));
  std::set<std::string> tokens;
  for (auto& c : calls) {
    auto t = c.get();
    ASSERT_TRUE(t) << t.error().Text();
    tokens.insert(*t);
  }
  EXPECT_EQ(TokenRequests(), before + 1);
  EXPECT_EQ(tokens.size(), 1u);
}

TEST_F(SessionTest, TokensExpiringWithinAMinuteAreRenewed) {
  auto s = Make();
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));  // expires at t0 + 3600 s
  auto first = s->Token(Context::Background(), Resource::kAPI).value();
  // With 61 seconds left the cached token is still handed out; at 3540, with exactly 60 left, it
  // is renewed. The limit itself therefore counts as too short.
  clock_offset = 3600 - 61;
  EXPECT_EQ(s->Token(Context::Background(), Resource::kAPI).value(), first);
  EXPECT_EQ(TokenRequests(), 1u);
  clock_offset = 3600 - 60;
  EXPECT_NE(s->Token(Context::Background(), Resource::kAPI).value(), first);
  EXPECT_EQ(TokenRequests(), 2u);
}

TEST_F(SessionTest, InvalidateDropsOnlyThatToken) {
  auto s = Make();
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  auto old = s->Token(Context::Background(), Resource::kFiles).value();
  // The caller passes the token that was refused, and it is dropped only while it is still the
  // cached one. Without that comparison a slow caller reporting the old token would throw away its
  // successor and force another renewal.
  s->Invalidate(Resource::kFiles, old);
  auto fresh = s->Token(Context::Background(), Resource::kFiles).value();
  EXPECT_NE(fresh, old);
  s->Invalidate(Resource::kFiles, old);  // a late report of the old token
  EXPECT_EQ(s->Token(Context::Background(), Resource::kFiles).value(), fresh);
  s->Invalidate(Resource::kAPI, fresh);  // another resource's token changes nothing
  EXPECT_EQ(s->Token(Context::Background(), Resource::kFiles).value(), fresh);
}

TEST_F(SessionTest, GraphInteractionCarriesTheClaimsToTheNextSignIn) {
  auto s = Make();
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  const std::string claims = R"({"access_token":{"capolids":{"essential":true,"values":["c1"]}}})";
  // For Graph this answer is a challenge: the session stays and the claims are kept for the next
  // sign-in. The same error on an API renewal ends the session, as ExpiredGrantSignsOutCompletely
  // shows.
  identity->FailNextToken({.status = 400, .error = "interaction_required", .claims = claims}, "Mail.Send");
  auto t = s->Token(Context::Background(), Resource::kGraph);
  EXPECT_EQ(CodeOf(t.error()), Code::kGraphInteraction);
  EXPECT_EQ(MessageOf(t.error()),
            "Microsoft vraagt je opnieuw aan te melden voor OneDrive en mail. Lopende uploads lopen door.");
  EXPECT_TRUE(s->SignedIn());
  EXPECT_TRUE(s->Token(Context::Background(), Resource::kAPI));  // the API goes on

  SignInOptions graph;
  graph.purpose = Purpose::kGraph;
  graph.login_hint = "anna@contoso.nl";
  ASSERT_FALSE(s->SignIn(Context::Background(), graph));
  auto req = identity->AuthorizeRequests().back();
  EXPECT_EQ(req["claims"], claims);
  EXPECT_EQ(req["login_hint"], "anna@contoso.nl");
  // Uses count because operator[] would add the missing name with an empty value, and so could not
  // tell an absent parameter from an empty one.
  EXPECT_EQ(req.count("prompt"), 0u);
  EXPECT_TRUE(s->Token(Context::Background(), Resource::kGraph));

  // A successful renewal also clears a kept challenge.
  clock_offset = 10 * 3600;
  identity->FailNextToken({.status = 400, .error = "interaction_required", .claims = claims}, "Mail.Send");
  EXPECT_FALSE(s->Token(Context::Background(), Resource::kGraph));
  // The prepared failure is used up, so this renewal succeeds and drops the claims that the failed
  // one had kept.
  ASSERT_TRUE(s->Token(Context::Background(), Resource::kGraph));
  ASSERT_FALSE(s->SignIn(Context::Background(), graph));
  EXPECT_EQ(identity->AuthorizeRequests().back().count("claims"), 0u);
}

TEST_F(SessionTest, FilesConsentAndItsSignIn) {
  auto s = Make();
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  // The error code makes the difference here: invalid_grant without one, as in
  // ExpiredGrantSignsOutCompletely, ends the session, whereas this answer only reports missing
  // consent for the files.
  identity->FailNextToken({.status = 400, .error = "invalid_grant", .claims = "files-claims", .error_codes = {65001}},
                          "Files.Read.All");
  auto t = s->Token(Context::Background(), Resource::kFiles);
  EXPECT_EQ(CodeOf(t.error()), Code::kFilesConsent);
  EXPECT_EQ(MessageOf(t.error()), "Kavelo heeft nog geen toestemming om de gekozen SharePoint-bestanden te lezen.");
  EXPECT_TRUE(s->SignedIn());

  SignInOptions files;
  files.purpose = Purpose::kFiles;
  ASSERT_FALSE(s->SignIn(Context::Background(), files));
  auto req = identity->AuthorizeRequests().back();
  EXPECT_EQ(req["claims"], "files-claims");
  // The files purpose asks for the usual login scopes again and adds the files scope at the end.
  EXPECT_EQ(req["scope"], openIDScope(kAPIScope) + " " + graphScopes() + " " + filesScope());
  EXPECT_TRUE(s->Token(Context::Background(), Resource::kFiles));
}

TEST_F(SessionTest, ExpiredGrantSignsOutCompletely) {
  for (auto [failure, resource] :
       {std::pair{testing::TokenFailure{.status = 400, .error = "invalid_grant"}, Resource::kGraph},
        std::pair{testing::TokenFailure{.status = 400, .error = "interaction_required"}, Resource::kAPI}}) {
    auto s = Make();
    ASSERT_FALSE(s->SignIn(Context::Background(), {}));
    // The offset grows each round because the second session's token is issued at the moved clock.
    // It signs in at 36000, its token lasts until 39600, and the clock then goes to 72000. The API
    // case needs this, as its token would otherwise come from the cache.
    clock_offset = clock_offset + 10 * 3600;
    identity->FailNextToken(failure);
    auto t = s->Token(Context::Background(), resource);
    EXPECT_EQ(CodeOf(t.error()), Code::kSessionExpired);
    EXPECT_EQ(MessageOf(t.error()), "Je sessie is verlopen. Log opnieuw in.");
    EXPECT_FALSE(s->SignedIn());
    EXPECT_EQ(Stored(*secrets), "");
    // The expiry is reported once; after that the session is simply not signed in.
    EXPECT_EQ(CodeOf(s->Token(Context::Background(), Resource::kAPI).error()), Code::kNotSignedIn);
  }
}

TEST_F(SessionTest, TemporaryAndOtherRenewalFailuresKeepTheSession) {
  auto s = Make();
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  std::string rt = Stored(*secrets);
  // No clock change is needed, as no Graph token has been fetched yet and each failed call leaves
  // the cache empty.
  identity->FailNextToken({.status = 429});
  auto t = s->Token(Context::Background(), Resource::kGraph);
  EXPECT_EQ(CodeOf(t.error()), Code::kOffline);
  EXPECT_EQ(MessageOf(t.error()), "Geen verbinding met Microsoft. Probeer het opnieuw.");
  EXPECT_TRUE(core::AsError(t.error())->retryable());
  identity->FailNextToken({.status = 400, .error = "invalid_scope"});
  EXPECT_EQ(CodeOf(s->Token(Context::Background(), Resource::kGraph).error()), Code::kSigninFailed);
  EXPECT_TRUE(s->SignedIn());
  // The failed renewals neither removed nor replaced the stored token, which is why the last call
  // can still succeed with the same grant.
  EXPECT_EQ(Stored(*secrets), rt);
  EXPECT_TRUE(s->Token(Context::Background(), Resource::kGraph));
}

TEST_F(SessionTest, RestoreAndSignOut) {
  auto s = Make();
  EXPECT_EQ(CodeOf(s->Restore(Context::Background())), Code::kNotSignedIn);
  EXPECT_EQ(TokenRequests(), 0u);  // nothing stored: no request

  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  // A new session with the same store, as after a restart: it knows nothing but the stored refresh
  // token.
  auto again = Make();
  ASSERT_FALSE(again->Restore(Context::Background()));
  EXPECT_TRUE(again->SignedIn());
  EXPECT_EQ(identity->TokenRequests().back()["grant_type"], "refresh_token");

  ASSERT_FALSE(again->SignOut(Context::Background()));
  EXPECT_FALSE(again->SignedIn());
  EXPECT_EQ(Stored(*secrets), "");

  // A revoked grant found by Restore removes the stored token.
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  identity->RevokeRefreshTokens();
  auto third = Make();
  EXPECT_EQ(CodeOf(third->Restore(Context::Background())), Code::kSessionExpired);
  EXPECT_EQ(Stored(*secrets), "");
}

TEST_F(SessionTest, DevelopmentMode) {
  auto s = Make(nullptr, "dev");
  EXPECT_TRUE(s->Dev());
  EXPECT_FALSE(s->SignedIn());
  EXPECT_EQ(CodeOf(s->Token(Context::Background(), Resource::kAPI).error()), Code::kNotSignedIn);
  EXPECT_EQ(CodeOf(s->Restore(Context::Background())), Code::kNotSignedIn);
  EXPECT_EQ(MessageOf(s->SignIn(Context::Background(), {})),
            "Deze server staat in ontwikkelmodus: log in met een e-mailadres.");

  // The refused forms are a missing '@', an empty part on either side of it, a domain without a
  // dot or with one at its start or end, a space, a colon and a second '@'.
  for (const char* bad : {"anna", "anna@", "@contoso.nl", "anna@contoso", "anna@.nl", "anna@contoso.", "an na@contoso.nl",
                          "anna@con:toso.nl", "anna@b@contoso.nl"}) {
    Err e = s->SignInDev(bad);
    EXPECT_EQ(CodeOf(e), Code::kInvalidInput) << bad;
    EXPECT_EQ(MessageOf(e), "Vul een geldig e-mailadres in.");
  }
  ASSERT_FALSE(s->SignInDev("  Anna@Contoso.NL \n"));
  EXPECT_EQ(s->Token(Context::Background(), Resource::kAPI).value(), "dev:anna@contoso.nl");
  auto g = s->Token(Context::Background(), Resource::kGraph);
  EXPECT_EQ(CodeOf(g.error()), Code::kKeyStore);
  EXPECT_EQ(MessageOf(g.error()), "Microsoft 365 is niet beschikbaar in de ontwikkelmodus.");
  // The same call failed before the sign-in; now the session is already signed in, so it succeeds
  // without a stored token or a request.
  EXPECT_FALSE(s->Restore(Context::Background()));
  ASSERT_FALSE(s->SignOut(Context::Background()));
  EXPECT_FALSE(s->SignedIn());
  EXPECT_EQ(TokenRequests(), 0u);
  EXPECT_EQ(Stored(*secrets), "");

  EXPECT_EQ(CodeOf(Make()->SignInDev("anna@contoso.nl")), Code::kDevRefused);
}

TEST_F(SessionTest, SecretStoreFailures) {
  // A store that reads fine but refuses every change.
  class Refusing : public secret::Store {
   public:
    std::unique_ptr<secret::Store> inner = secret::NewMemory();
    Err Delete(const Context&, std::string_view) override { return errors::New("secret: kapot"); }
    Result<Bytes> Get(const Context& c, std::string_view n) override { return inner->Get(c, n); }
    Err Set(const Context&, std::string_view, ByteView) override { return errors::New("secret: kapot"); }
  };
  auto refusing = std::make_shared<Refusing>();
  auto s = Make(refusing);
  // SignIn reports an error here although the session is signed in, so a caller must not take a
  // kSecretStore error to mean signed out.
  Err e = s->SignIn(Context::Background(), {});
  EXPECT_EQ(CodeOf(e), Code::kSecretStore);
  EXPECT_EQ(MessageOf(e), "Het inlogtoken kon niet in de sleutelopslag worden bewaard.");
  EXPECT_TRUE(s->SignedIn());  // kept in memory
  // Expires the token from the sign-in, so the next call renews with the refresh token held in
  // memory and runs into the refusing Set again.
  clock_offset = 10 * 3600;
  EXPECT_TRUE(s->Token(Context::Background(), Resource::kAPI));  // a failed save does not fail a renewal
  e = s->SignOut(Context::Background());
  EXPECT_EQ(MessageOf(e), "Het inlogtoken kon niet uit de sleutelopslag worden verwijderd.");
  // The session in memory ends even when the stored token could not be deleted; the error tells
  // the caller about what is left behind.
  EXPECT_FALSE(s->SignedIn());
}

// A gate that one thread waits at until the test opens it.
class Gate {
 public:
  // Blocks until Open; Reached() tells the test that it is waiting.
  void Wait() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    // The predicate lets a Wait that comes after Open go straight through, and covers spurious
    // wake-ups. Since open_ is never set back, a gate can hold a thread once.
    cv_.wait(lock, [&] { return open_; });
  }
  void AwaitReached() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return reached_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  // Both kinds of waiter share this variable, each with its own flag, so the setters use
  // notify_all: notify_one could wake the one whose flag has not changed.
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// A memory store whose writes can be held at a gate while armed, and which
// tells when a delete comes.
class HeldStore : public secret::Store {
 public:
  // Public so that a test can read what is stored without passing the gate.
  std::unique_ptr<secret::Store> inner = secret::NewMemory();
  std::atomic<bool> armed{false};       // holds the next Set, before it writes
  std::atomic<bool> armed_get{false};   // holds the next Get, after it read
  Gate gate;
  std::mutex mu;
  std::condition_variable cv;
  bool deleted = false;

  Err Delete(const Context& c, std::string_view n) override {
    // Deletes before it sets the flag, so whoever sees deleted as true knows the entry has already
    // been dealt with.
    Err e = inner->Delete(c, n);
    std::lock_guard lock(mu);
    deleted = true;
    cv.notify_all();
    return e;
  }
  Result<Bytes> Get(const Context& c, std::string_view n) override {
    auto v = inner->Get(c, n);
    // The value is read before the wait, so the caller goes on with what was stored before
    // anything the test does meanwhile. The exchange disarms the store, so that one call is held
    // and later ones pass.
    if (armed_get.exchange(false)) gate.Wait();
    return v;
  }
  Err Set(const Context& c, std::string_view n, ByteView v) override {
    // Waits before writing, so a delete that did not wait for this call would be undone by it.
    if (armed.exchange(false)) gate.Wait();
    return inner->Set(c, n, v);
  }
};

// An HTTP client that holds the answer of one request at a gate while armed.
class HeldClient : public http::Client {
 public:
  explicit HeldClient(std::shared_ptr<http::Client> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> armed{false};
  // A Gate holds a mutex and cannot be assigned or closed again, so a new round gets a new object.
  std::unique_ptr<Gate> gate = std::make_unique<Gate>();  // replaced between rounds, while nothing waits
  Result<http::Response> Do(const Context& ctx, const http::Request& req) override {
    // The request is sent before the wait, so the server has already acted on it, and may have
    // replaced the refresh token, while the session has not seen the answer.
    auto resp = inner_->Do(ctx, req);
    if (armed.exchange(false)) gate->Wait();
    return resp;
  }

 private:
  std::shared_ptr<http::Client> inner_;
};

// A renewal whose new refresh token is being written when the user signs
// out: the sign-out comes after that write, so the keyring ends empty and
// the next start does not sign in silently.
TEST_F(SessionTest, SignOutDuringTheSaveOfARenewedTokenLeavesNothingStored) {
  auto store = std::make_shared<HeldStore>();
  auto s = Make(store);
  // Done before the store is armed, as this sign-in writes a token too and would otherwise wait at
  // the gate in this thread.
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  clock_offset = 2 * 3600;  // the next Token renews, and Microsoft rotates the refresh token

  store->armed = true;
  auto renewal = std::async(std::launch::async, [&] { return s->Token(Context::Background(), Resource::kAPI); });
  store->gate.AwaitReached();  // read the new token, not yet written
  // Needs its own thread: it is expected to block until the held write is done, and this thread
  // has to open the gate.
  auto signout = std::async(std::launch::async, [&] { return s->SignOut(Context::Background()); });
  {
    // A sign-out that waits for the write never deletes before the gate
    // opens; the bound only lets the held write go on then. One that does
    // not wait deletes first, and the write puts the token back.
    std::unique_lock lock(store->mu);
    store->cv.wait_for(lock, 300ms, [&] { return store->deleted; });
  }
  store->gate.Open();
  EXPECT_TRUE(renewal.get());  // it ran before the sign-out
  EXPECT_FALSE(signout.get());

  EXPECT_FALSE(s->SignedIn());
  EXPECT_EQ(Stored(*store->inner), "");
  EXPECT_EQ(CodeOf(Make(store)->Restore(Context::Background())), Code::kNotSignedIn);
}

// A silent restore that read the stored token just before the user signed
// out does not sign in with it.
TEST_F(SessionTest, SignOutDuringRestoreLeavesTheSessionSignedOut) {
  auto store = std::make_shared<HeldStore>();
  // This session exists just to leave a refresh token in the store.
  ASSERT_FALSE(Make(store)->SignIn(Context::Background(), {}));
  auto s = Make(store);  // the next start
  size_t before = TokenRequests();
  store->armed_get = true;
  auto restore = std::async(std::launch::async, [&] { return s->Restore(Context::Background()); });
  store->gate.AwaitReached();  // the stored token is read
  // Has to finish while the restore still waits in the store, so a restore that kept SignOut
  // locked out during its read would hang the test here. The session is not signed in yet, but the
  // stored token is removed all the same.
  ASSERT_FALSE(s->SignOut(Context::Background()));
  store->gate.Open();
  EXPECT_EQ(CodeOf(restore.get()), Code::kNotSignedIn);
  EXPECT_FALSE(s->SignedIn());
  EXPECT_EQ(Stored(*store->inner), "");
  // The restore noticed the sign-out before it used the token it had read, so the old grant was
  // never sent.
  EXPECT_EQ(TokenRequests(), before);
}

// A renewal whose answer comes after the user signed out hands out no
// token and stores nothing: it fails as signed out.
TEST_F(SessionTest, RenewalThatLosesToSignOutFailsAsSignedOut) {
  for (Resource resource : {Resource::kAPI, Resource::kGraph}) {
    // Session::New is called directly because Make passes hc. The browser still uses hc, so its
    // requests do not touch the gate.
    auto held = std::make_shared<HeldClient>(hc);
    auto s = Session::New(kClient, identity->Authority(), kAPIScope, "entra", browser, secrets, kSecretName, held)
                 .value();
    s->SetClock([this] { return t0 + clock_offset.load() * 1s; });
    ASSERT_FALSE(s->SignIn(Context::Background(), {}));
    // Added to the old offset, since the second round's token is issued at the moved clock: signed
    // in at 7200, valid until 10800, and the clock then stands at 14400.
    clock_offset = clock_offset + 2 * 3600;

    held->armed = true;
    auto renewal = std::async(std::launch::async, [&] { return s->Token(Context::Background(), resource); });
    held->gate->AwaitReached();  // Microsoft has answered, nothing is kept yet
    ASSERT_FALSE(s->SignOut(Context::Background()));
    held->gate->Open();
    auto t = renewal.get();
    ASSERT_FALSE(t) << Name(resource) << " handed out " << *t;
    EXPECT_EQ(CodeOf(t.error()), Code::kNotSignedIn) << Name(resource);
    EXPECT_FALSE(s->SignedIn()) << Name(resource);
    EXPECT_EQ(Stored(*secrets), "") << Name(resource);
  }
}

// Signing out while an interactive sign-in exchanges its code ends that
// sign-in: the session the user just left does not come back.
TEST_F(SessionTest, SignOutDuringTheCodeExchangeEndsTheSignIn) {
  auto held = std::make_shared<HeldClient>(hc);
  auto s = Session::New(kClient, identity->Authority(), kAPIScope, "entra", browser, secrets, kSecretName, held)
               .value();
  // One round starts signed out and one from a live session, as the sign-out must end the running
  // attempt in both cases.
  for (bool signed_in_before : {false, true}) {
    if (signed_in_before) {
      ASSERT_FALSE(s->SignIn(Context::Background(), {}));
    }
    held->armed = true;
    // The gate of the first round stays open, so a second exchange would run straight through it.
    held->gate = std::make_unique<Gate>();
    auto signin = std::async(std::launch::async, [&] { return s->SignIn(Context::Background(), {}); });
    held->gate->AwaitReached();  // Microsoft has answered the code exchange
    ASSERT_FALSE(s->SignOut(Context::Background()));
    held->gate->Open();
    Err e = signin.get();
    EXPECT_EQ(CodeOf(e), Code::kSigninCancelled) << signed_in_before;
    EXPECT_FALSE(s->SignedIn()) << signed_in_before;
    EXPECT_EQ(Stored(*secrets), "") << signed_in_before;
  }
}

// A renewal that started before a new interactive sign-in hands out the
// new session's token, not one from the grant that was replaced.
TEST_F(SessionTest, RenewalOverlappingANewSignInGivesTheNewSessionsToken) {
  auto held = std::make_shared<HeldClient>(hc);
  auto s = Session::New(kClient, identity->Authority(), kAPIScope, "entra", browser, secrets, kSecretName, held)
               .value();
  s->SetClock([this] { return t0 + clock_offset.load() * 1s; });
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  clock_offset = 2 * 3600;

  held->armed = true;
  auto renewal = std::async(std::launch::async, [&] { return s->Token(Context::Background(), Resource::kAPI); });
  held->gate->AwaitReached();
  // Passes the client freely, as the held renewal has already disarmed it. The sign-in must be
  // able to complete while that renewal is still under way.
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  std::string fresh = s->Token(Context::Background(), Resource::kAPI).value();
  std::string rt = Stored(*secrets);
  held->gate->Open();
  auto t = renewal.get();
  ASSERT_TRUE(t) << t.error().Text();
  // The renewal gives up the token in its own late answer and returns the one the new sign-in
  // cached.
  EXPECT_EQ(*t, fresh);
  // The refresh token from the old grant's answer must not overwrite the new one either, or the
  // next start would restore the replaced session.
  EXPECT_EQ(Stored(*secrets), rt);
}

// The whole road on this desktop's real keyring.
TEST_F(SessionTest, KeyringSignInRestoreAndSignOut) {
  KAVELO_REQUIRE_KEYRING();
  std::shared_ptr<secret::Store> keyring = secret::NewChunked(secret::Keyring().items);
  auto s = Make(keyring);
  ASSERT_FALSE(s->SignIn(Context::Background(), {}));
  // Read before the restore, which sends this token and may replace it in the keyring.
  std::string rt = Stored(*keyring);
  EXPECT_TRUE(rt.starts_with("rt-"));

  auto next_start = Make(keyring);
  size_t before = TokenRequests();
  ASSERT_FALSE(next_start->Restore(Context::Background()));
  EXPECT_EQ(TokenRequests(), before + 1);
  EXPECT_EQ(identity->TokenRequests().back()["refresh_token"], rt);
  EXPECT_TRUE(opened.size() == 1u);  // silent: no browser

  ASSERT_FALSE(next_start->SignOut(Context::Background()));
  // Asks the keyring itself, because Stored would give an empty string for a failed read as well.
  EXPECT_EQ(keyring->Get(Context::Background(), kSecretName).error(), secret::ErrNotFound);
  EXPECT_EQ(CodeOf(Make(keyring)->Restore(Context::Background())), Code::kNotSignedIn);
}

}  // namespace
}  // namespace kavelo::auth
