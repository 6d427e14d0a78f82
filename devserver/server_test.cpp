// The REST side of the devserver: configuration, sign-in, boxes, manifests,
// sharing, revocation and expiry, spoken to with a plain HTTP client.
#include <gtest/gtest.h>

#include <limits>

#include "devserver/server.h"
#include "devserver/sqlite.h"
#include "devserver/test_client.h"
#include "devserver/wire.h"

namespace kavelo::devserver {
namespace {

using testing::Client;
using testing::FakeManifest;
using testing::NewTestID;
using testing::Reply;

// Fixture with one running devserver on its own data directory and two signed-in clients, ann_ who
// owns the boxes and bob_ who is a stranger to them. Expiry and revocation times follow clock_, so
// a test moves time with Advance instead of waiting.
class ServerTest : public ::testing::Test {
 protected:
  // Runs before each test with the default test options. A test that needs others calls Start
  // again, which replaces this server.
  void SetUp() override { Start(testing::TestOptions(dir_.path(), clock_, log_)); }

  // Replaces the running server and both clients. An ASSERT here ends only Start, so a test that
  // calls it directly runs on after a failure, with srv_ empty.
  void Start(Options o) {
    // The old server must be gone first: it holds the data directory, and a second Start on a
    // directory in use fails.
    srv_.reset();
    auto s = Server::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
    // The clients are bound to an origin, and a new server may listen on another port, so both are
    // made anew.
    ann_ = std::make_unique<Client>(srv_->Origin(), "dev:ann@example.org");
    bob_ = std::make_unique<Client>(srv_->Origin(), "dev:bob@example.org");
  }

  std::string CreateBox(const Client& c, std::string recipient = "Rita@Example.org") {
    std::string id = NewTestID();
    Reply r = c.Post("/api/v1/boxes", {{"id", id},
                                       {"recipientEmail", recipient},
                                       {"expiresAt", FormatRFC3339(clock_.Now() + std::chrono::hours(48))}});
    EXPECT_EQ(r.status, 201) << r.body;
    return id;
  }

  // Registers a one-chunk file and uploads and completes it.
  void UploadSmallFile(const std::string& box, const std::string& file) {
    // Register, upload, complete is the order that makes a file count as ready for sharing. The
    // 116 bytes are 100 of content plus the 16 that each chunk gains when sealed, and the body
    // uploaded below must have that same size.
    Reply t = ann_->Post("/api/v1/boxes/" + box + "/files",
                         {{"fileId", file}, {"chunks", 1}, {"cipherSize", 116}, {"uploadModes", {"blocks", "parts"}}});
    ASSERT_EQ(t.status, 200) << t.body;
    std::string tmpl = t.JSON()["urlTemplate"];
    // Fills the nine characters of {blockId} with the id of block 0, the value WireTest expects
    // from BlockID(0), with its closing = written as %3D for use in a URL. A template without the
    // placeholder would make replace throw std::out_of_range.
    std::string url = tmpl.replace(tmpl.find("{blockId}"), 9, "MDAwMDAwMDA%3D");
    ASSERT_EQ(ann_->PutURL(url, testing::RandomBody(116)).status, 201);
    ASSERT_EQ(ann_->PostEmpty("/api/v1/boxes/" + box + "/files/" + file + "/complete").status, 200);
  }

  // Members are destroyed in reverse order, so the server goes before the log, the clock and the
  // directory it works with. Keep srv_ below those three.
  testing::TempDir dir_;
  testing::TestClock clock_;
  std::shared_ptr<MemoryLogHandler> log_ = std::make_shared<MemoryLogHandler>();
  std::unique_ptr<Server> srv_;
  std::unique_ptr<Client> ann_, bob_;
};

TEST_F(ServerTest, ConfigIsAnonymousAndNamesDevModeAndLimits) {
  Options o = testing::TestOptions(dir_.path(), clock_, log_);
  o.max_file_bytes = 1000;
  o.max_box_bytes = 5000;
  o.max_expiry_days = 7;
  Start(std::move(o));
  // An empty bearer stands for a client that has not signed in; it must still be able to read the
  // configuration.
  Reply r = Client(srv_->Origin(), "").Get("/api/v1/config");
  ASSERT_EQ(r.status, 200);
  json::Value c = r.JSON();
  EXPECT_EQ(c["authMode"], "dev");
  // The entra key is left out altogether in dev mode, not sent as null.
  EXPECT_FALSE(c.contains("entra"));
  EXPECT_EQ(c["chunkSize"], 4194304);
  EXPECT_EQ(c["maxFileBytes"], 1000);
  EXPECT_EQ(c["maxBoxBytes"], 5000);
  EXPECT_EQ(c["maxExpiryDays"], 7);
}

TEST_F(ServerTest, DevTokensNameTheUser) {
  Reply me = ann_->Get("/api/v1/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.JSON()["email"], "ann@example.org");
  EXPECT_EQ(Client(srv_->Origin(), "dev:ANN@Example.ORG").Get("/api/v1/me").JSON()["email"], "ann@example.org");

  // No token, a prefix without an address, a malformed address, an address without the prefix and
  // an address with a space: each must end in the same 401.
  for (std::string bearer : {"", "dev:", "dev:not-an-address", "ann@example.org", "dev:a b@example.org"}) {
    Reply r = Client(srv_->Origin(), bearer).Get("/api/v1/me");
    EXPECT_EQ(r.status, 401) << bearer;
    EXPECT_EQ(r.Code(), "unauthorized") << bearer;
  }
}

TEST_F(ServerTest, EntraModeUsesTheVerifierAndAnswersItsSettings) {
  Options o = testing::TestOptions(dir_.path(), clock_, log_);
  o.auth_mode = "entra";
  o.entra_client_id = "11111111-2222-3333-4444-555555555555";
  o.entra_authority = "https://login.microsoftonline.com/contoso";
  o.entra_api_scope = "api://11111111-2222-3333-4444-555555555555/Boxes.ReadWrite";
  // Stands in for real token validation. One fixed token gives a user and any other gives an
  // error, which the server turns into 401.
  o.verifier = [](std::string_view token) -> Result<User> {
    if (token == "good-token") return User{"eve@contoso.com", "Eve", "tenant-1"};
    return errors::New("refused");
  };
  Start(std::move(o));
  json::Value c = Client(srv_->Origin(), "").Get("/api/v1/config").JSON();
  EXPECT_EQ(c["authMode"], "entra");
  EXPECT_EQ(c["entra"]["clientId"], "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(c["entra"]["authority"], "https://login.microsoftonline.com/contoso");
  EXPECT_EQ(c["entra"]["apiScope"], "api://11111111-2222-3333-4444-555555555555/Boxes.ReadWrite");
  Reply me = Client(srv_->Origin(), "good-token").Get("/api/v1/me");
  EXPECT_EQ(me.JSON()["tenantId"], "tenant-1");
  // Development tokens mean nothing here.
  EXPECT_EQ(Client(srv_->Origin(), "dev:ann@example.org").Get("/api/v1/me").status, 401);
}

// Start reports bad options as an error result instead of a running server. Each case takes the
// normal test options and applies its own change.
TEST_F(ServerTest, StartRefusesUnsafeOrBadOptions) {
  struct Case {
    const char* what;
    std::function<void(Options&)> change;
  } cases[] = {
      {"dev mode on a non-loopback address", [](Options& o) { o.host = "0.0.0.0"; }},
      {"entra without a verifier", [](Options& o) { o.auth_mode = "entra"; }},
      {"unknown auth mode", [](Options& o) { o.auth_mode = "basic"; }},
      {"no data directory", [](Options& o) { o.data_dir.clear(); }},
      {"parts of one chunk", [](Options& o) {
         o.upload_mode = UploadMode::kParts;
         o.blocks_per_part = 1;
       }},
      {"data directory in use", [](Options&) {}},  // the fixture's server holds it
  };
  for (const auto& c : cases) {
    Options o = testing::TestOptions(dir_.path(), clock_, log_);
    c.change(o);
    EXPECT_FALSE(Server::Start(std::move(o))) << c.what;
  }
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackHost("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  // A private network address is not loopback, and neither is ::, the unspecified address, which
  // would listen on every interface.
  EXPECT_FALSE(IsLoopbackHost("10.0.0.1"));
  EXPECT_FALSE(IsLoopbackHost("::"));
}

TEST_F(ServerTest, BoxesAreCreatedListedAndOwnedPerUser) {
  std::string a = CreateBox(*ann_);
  std::string b = CreateBox(*ann_, "  second@example.org ");
  Reply got = ann_->Get("/api/v1/boxes/" + a);
  ASSERT_EQ(got.status, 200);
  json::Value box = got.JSON();
  EXPECT_EQ(box["id"], a);
  EXPECT_EQ(box["status"], "open");
  EXPECT_EQ(box["recipientEmail"], "rita@example.org");  // trimmed, lower case
  EXPECT_TRUE(box["sharedAt"].is_null());
  EXPECT_EQ(box["fileCount"], 0);
  // Version 0 means that no manifest has been stored yet; the first successful PUT makes it 1.
  EXPECT_EQ(box["manifestVersion"], 0);
  EXPECT_TRUE(box["files"].is_array());
  EXPECT_TRUE(ParseRFC3339(box["createdAt"].get<std::string>()));

  json::Value list = ann_->Get("/api/v1/boxes").JSON()["boxes"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);  // newest first
  EXPECT_EQ(bob_->Get("/api/v1/boxes").JSON()["boxes"].size(), 0u);

  // Someone else's box does not exist for bob, whatever he does with it.
  EXPECT_EQ(bob_->Get("/api/v1/boxes/" + a).Code(), "not_found");
  EXPECT_EQ(bob_->Get("/api/v1/boxes/" + a + "/manifest").status, 404);
  // The request carries a precondition that would hold for a box without a manifest, so the 404
  // comes from the ownership and not from the headers.
  EXPECT_EQ(bob_->Put("/api/v1/boxes/" + a + "/manifest", FakeManifest(), {{"If-None-Match", "*"}}).status, 404);
  EXPECT_EQ(bob_->Delete("/api/v1/boxes/" + a).status, 404);
  EXPECT_EQ(bob_->PostEmpty("/api/v1/boxes/" + a + "/revoke").status, 404);

  // The same identifier again is a conflict, not a second box.
  Reply again = ann_->Post("/api/v1/boxes", {{"id", a},
                                             {"recipientEmail", "rita@example.org"},
                                             {"expiresAt", FormatRFC3339(clock_.Now() + std::chrono::hours(1))}});
  // The recipient and expiry sent are valid, which leaves the repeated id as the only ground for
  // refusal.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Code(), "box_exists");

  EXPECT_EQ(ann_->Delete("/api/v1/boxes/" + a).status, 204);
  EXPECT_EQ(ann_->Get("/api/v1/boxes/" + a).status, 404);
  // Deleting is not silently repeatable: the second DELETE finds no box and says so.
  EXPECT_EQ(ann_->Delete("/api/v1/boxes/" + a).status, 404);
}

TEST_F(ServerTest, CreateBoxRefusesBadInput) {
  // Formats a moment relative to the test clock. An offset of 0 gives an expiry equal to now,
  // which is already too late, and 24 * 30 + 1 = 721 hours is one hour past the 30-day limit of
  // 720.
  auto at = [&](std::chrono::seconds d) { return FormatRFC3339(clock_.Now() + d); };
  std::string id = NewTestID();
  struct Case {
    json::Value body;
    std::string code;
  } cases[] = {
      {{{"id", "ABC"}, {"recipientEmail", "r@example.org"}, {"expiresAt", at(std::chrono::hours(1))}}, "invalid_id"},
      {{{"id", "0000000A-0000-4000-8000-000000000000"}, {"recipientEmail", "r@example.org"},
        {"expiresAt", at(std::chrono::hours(1))}},
       "invalid_id"},
      {{{"id", id}, {"recipientEmail", "r@example"}, {"expiresAt", at(std::chrono::hours(1))}}, "invalid_recipient"},
      {{{"id", id}, {"recipientEmail", "a b@example.org"}, {"expiresAt", at(std::chrono::hours(1))}},
       "invalid_recipient"},
      {{{"id", id}, {"recipientEmail", "r@example.org"}, {"expiresAt", at(std::chrono::seconds(0))}}, "invalid_expiry"},
      {{{"id", id}, {"recipientEmail", "r@example.org"}, {"expiresAt", at(std::chrono::hours(24 * 30 + 1))}},
       "invalid_expiry"},
      {{{"id", id}, {"recipientEmail", "r@example.org"}, {"expiresAt", "tomorrow"}}, "invalid_expiry"},
  };
  for (const auto& c : cases) {
    Reply r = ann_->Post("/api/v1/boxes", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.Code(), c.code) << c.body.dump();
  }
  // Thirty days ahead is still allowed.
  Reply ok = ann_->Post("/api/v1/boxes", {{"id", id},
                                          {"recipientEmail", "r@example.org"},
                                          {"expiresAt", at(std::chrono::hours(24 * 30))}});
  // The same id was sent in several refused requests above. Getting 201 and not 409 shows that a
  // refused creation leaves no box behind.
  EXPECT_EQ(ok.status, 201) << ok.body;
  // An empty body is answered 400 even though the precondition is missing too; a well-formed
  // manifest without one gets 428 in ManifestVersionsTravelInEntityTags.
  Reply junk = ann_->Put("/api/v1/boxes/" + id + "/manifest", "", {});
  EXPECT_EQ(junk.status, 400);
}

TEST_F(ServerTest, ManifestVersionsTravelInEntityTags) {
  std::string box = CreateBox(*ann_);
  std::string path = "/api/v1/boxes/" + box + "/manifest";
  Reply none = ann_->Get(path);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.Code(), "not_found");

  std::string first = FakeManifest(100);
  // If-None-Match with * means create only: it succeeds while the box has no manifest and yields
  // version 1. Later writes must name the version they replace in If-Match.
  Reply created = ann_->Put(path, first, {{"If-None-Match", "*"}});
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.JSON()["version"], 1);
  EXPECT_EQ(created.Header("ETag"), "\"1\"");

  Reply got = ann_->Get(path);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, first);
  EXPECT_EQ(got.Header("ETag"), "\"1\"");
  EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");

  // Refused writes against version 1. A well-formed tag with the wrong number is a conflict (412),
  // while 17 without quotes cannot be read as a tag at all (400).
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string code;
  } refused[] = {
      {{{"If-None-Match", "*"}}, 412, "version_conflict"},  // exists already
      {{{"If-Match", "\"7\""}}, 412, "version_conflict"},   // stale
      {{{"If-Match", "17"}}, 400, "invalid_precondition"},  // no entity tag
      {{}, 428, "precondition_required"},
  };
  for (const auto& c : refused) {
    Reply r = ann_->Put(path, FakeManifest(), c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Code(), c.code);
  }
  std::string second = FakeManifest(200);
  // Passes only if none of the refused writes above moved the version from 1. The weak form W/"1"
  // is accepted as equal to "1".
  Reply updated = ann_->Put(path, second, {{"If-Match", "W/\"1\""}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.JSON()["version"], 2);
  EXPECT_EQ(ann_->Get(path).body, second);
  EXPECT_EQ(ann_->Get("/api/v1/boxes/" + box).JSON()["manifestVersion"], 2);

  // Sizes: 1 MiB passes, one byte more does not; the format byte is checked.
  EXPECT_EQ(ann_->Put(path, FakeManifest(kMaxManifestBytes), {{"If-Match", "\"2\""}}).status, 200);
  // The 1 MiB write just before made this version 3. The refused writes from here on all name the
  // current version, so the size or the content decides and not the precondition.
  EXPECT_EQ(ann_->Put(path, FakeManifest(kMaxManifestBytes + 1), {{"If-Match", "\"3\""}}).Code(), "limit_exceeded");
  std::string wrong_format = FakeManifest();
  wrong_format[0] = '\x02';
  EXPECT_EQ(ann_->Put(path, wrong_format, {{"If-Match", "\"3\""}}).Code(), "invalid_manifest");
  // Too short to be a manifest, which is reported as invalid content and not as a limit.
  EXPECT_EQ(ann_->Put(path, FakeManifest(28), {{"If-Match", "\"3\""}}).Code(), "invalid_manifest");
}

TEST_F(ServerTest, ShareChecksRecipientVersionAndReadiness) {
  std::string box = CreateBox(*ann_);
  // Stores manifest version 1, the version that the share requests below must name.
  ASSERT_EQ(ann_->Put("/api/v1/boxes/" + box + "/manifest", FakeManifest(), {{"If-None-Match", "*"}}).status, 200);
  std::string share = "/api/v1/boxes/" + box + "/share";
  std::string f1 = NewTestID(), f2 = NewTestID();
  UploadSmallFile(box, f1);
  // A second file registered but not uploaded.
  ASSERT_EQ(ann_->Post("/api/v1/boxes/" + box + "/files", {{"fileId", f2}, {"chunks", 1}, {"cipherSize", 16}}).status,
            200);

  // All cases run while f2 is still not uploaded, so they also show the order of the checks: a
  // wrong recipient list or a stale version is reported before the missing upload. The list must
  // match exactly; an empty, different, longer or absent one is refused. Only the last case has
  // everything else right and reaches not_ready.
  struct Case {
    json::Value body;
    std::string code;
  } cases[] = {
      {{{"manifestVersion", 1}, {"fileCount", 2}, {"recipients", json::Value::array()}}, "recipients_changed"},
      {{{"manifestVersion", 1}, {"fileCount", 2}, {"recipients", {"other@example.org"}}}, "recipients_changed"},
      {{{"manifestVersion", 1}, {"fileCount", 2}, {"recipients", {"rita@example.org", "x@example.org"}}},
       "recipients_changed"},
      {{{"manifestVersion", 1}, {"fileCount", 2}}, "recipients_changed"},
      {{{"manifestVersion", 2}, {"fileCount", 2}, {"recipients", {"rita@example.org"}}}, "version_conflict"},
      {{{"manifestVersion", 1}, {"fileCount", 2}, {"recipients", {"rita@example.org"}}}, "not_ready"},
  };
  for (const auto& c : cases) {
    Reply r = ann_->Post(share, c.body);
    EXPECT_EQ(r.status, 409) << c.body.dump();
    EXPECT_EQ(r.Code(), c.code) << c.body.dump();
  }
  // Removing the unfinished file leaves f1 alone, so a request that still claims two files fails
  // on the count, and one that claims a single file can succeed.
  ASSERT_EQ(ann_->Delete("/api/v1/boxes/" + box + "/files/" + f2).status, 204);
  // The file count must match what the server holds.
  EXPECT_EQ(ann_->Post(share, {{"manifestVersion", 1}, {"fileCount", 2}, {"recipients", {"rita@example.org"}}}).Code(),
            "not_ready");
  Reply shared = ann_->Post(share, {{"manifestVersion", 1}, {"fileCount", 1}, {"recipients", {" Rita@example.ORG"}}});
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(shared.JSON()["status"], "shared");
  EXPECT_TRUE(ParseRFC3339(shared.JSON()["sharedAt"].get<std::string>()));

  // Nothing about a shared box changes any more, except that it can be revoked.
  std::string f3 = NewTestID();
  // Apart from the box's status these requests are in order: the version and tag are current, f3
  // is new and f1 exists. The refusals therefore come from the box being shared.
  std::vector<Reply> refused = {
      ann_->Post(share, {{"manifestVersion", 1}, {"fileCount", 1}, {"recipients", {"rita@example.org"}}}),
      ann_->Put("/api/v1/boxes/" + box + "/manifest", FakeManifest(), {{"If-Match", "\"1\""}}),
      ann_->Post("/api/v1/boxes/" + box + "/files", {{"fileId", f3}, {"chunks", 1}, {"cipherSize", 16}}),
      ann_->Delete("/api/v1/boxes/" + box + "/files/" + f1),
  };
  for (const auto& r : refused) {
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.Code(), "box_not_open");
  }
  // Before a revocation the key is absent, unlike sharedAt, which an open box answers as null.
  EXPECT_FALSE(shared.JSON().contains("revokedAt"));
  Reply revoked = ann_->PostEmpty("/api/v1/boxes/" + box + "/revoke");
  EXPECT_EQ(revoked.JSON()["status"], "revoked");
  // The time of the revocation is kept; a second revoke does not move it.
  ASSERT_TRUE(revoked.JSON()["revokedAt"].is_string());
  const std::string at = revoked.JSON()["revokedAt"].get<std::string>();
  EXPECT_TRUE(ParseRFC3339(at));
  // Without this step a second revoke that rewrote the time could store the same moment, and the
  // comparison at the end would not notice.
  clock_.Advance(std::chrono::minutes(5));
  EXPECT_EQ(ann_->PostEmpty("/api/v1/boxes/" + box + "/revoke").JSON()["status"], "revoked");
  EXPECT_EQ(ann_->Get("/api/v1/boxes/" + box).JSON()["status"], "revoked");
  EXPECT_EQ(ann_->Get("/api/v1/boxes/" + box).JSON()["revokedAt"], at);
}

TEST_F(ServerTest, BoxesExpireAfterTheirExpiryTime) {
  std::string box = CreateBox(*ann_);  // 48 hours
  std::string file = NewTestID();
  // Moves the clock to the expiry time itself, not past it: a box has expired once now equals
  // expiresAt. This agrees with creation, which refuses an expiry equal to now.
  clock_.Advance(std::chrono::hours(48));
  EXPECT_EQ(ann_->Get("/api/v1/boxes/" + box).JSON()["status"], "expired");
  EXPECT_EQ(ann_->Put("/api/v1/boxes/" + box + "/manifest", FakeManifest(), {{"If-None-Match", "*"}}).Code(),
            "box_not_open");
  EXPECT_EQ(ann_->Post("/api/v1/boxes/" + box + "/files", {{"fileId", file}, {"chunks", 1}, {"cipherSize", 16}}).Code(),
            "box_not_open");
  // An expired box can no longer be revoked, whereas revoking a revoked box again succeeds.
  EXPECT_EQ(ann_->PostEmpty("/api/v1/boxes/" + box + "/revoke").Code(), "box_not_open");
  // Deleting still works after expiry, so the owner can clean up.
  EXPECT_EQ(ann_->Delete("/api/v1/boxes/" + box).status, 204);
}

TEST_F(ServerTest, FaultInjectionRateLimitsTheApiWithRetryAfter) {
  Options o = testing::TestOptions(dir_.path(), clock_, log_);
  // A share of 1 hits every authenticated request, so the outcome needs no fixed seed. The 7
  // seconds differ from the default of 1, which shows that the header follows the option.
  o.faults.api_429 = 1;
  o.faults.retry_after_seconds = 7;
  Start(std::move(o));
  Reply r = ann_->Get("/api/v1/boxes");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.Code(), "rate_limited");
  EXPECT_EQ(r.Header("Retry-After"), "7");
  EXPECT_EQ(Client(srv_->Origin(), "").Get("/api/v1/config").status, 200);  // anonymous: never refused
}

// A data folder from before boxes kept their revocation time opens with its
// boxes intact, and a revocation there is dated like any other.
TEST_F(ServerTest, AnOlderDataFolderGainsTheRevocationTime) {
  std::string box = CreateBox(*ann_);
  // The running server holds the data directory, so it is stopped before the database file is
  // changed. ann_ points at the stopped server until Start makes a new client.
  srv_.reset();
  {
    // The inner scope closes this connection before the server opens the same file again.
    auto db = Db::Open(dir_.path() / "devserver.db");
    ASSERT_TRUE(db) << db.error().Text();
    // Puts the table back in its older shape while keeping the box's row. The result of Exec is
    // true when there is an error, hence ASSERT_FALSE.
    ASSERT_FALSE((*db)->Exec("ALTER TABLE boxes DROP COLUMN revoked_at"));
  }
  // Opening the folder must add the missing column by itself; the revoke below would have nowhere
  // to keep its time otherwise.
  Start(testing::TestOptions(dir_.path(), clock_, log_));
  Reply open = ann_->Get("/api/v1/boxes/" + box);
  ASSERT_EQ(open.status, 200) << open.body;
  EXPECT_EQ(open.JSON()["recipientEmail"], "rita@example.org");
  Reply revoked = ann_->PostEmpty("/api/v1/boxes/" + box + "/revoke");
  EXPECT_EQ(revoked.JSON()["status"], "revoked");
  EXPECT_TRUE(revoked.JSON()["revokedAt"].is_string());
}

TEST_F(ServerTest, LogsOneLinePerRequestWithoutTokens) {
  std::string box = CreateBox(*ann_);
  ann_->Get("/api/v1/boxes/" + box);
  // A request's line is written after its answer; a stop waits for both.
  srv_->Stop();
  // Needed because the loop checks nothing when the log is empty; the test also has to find the
  // line of the GET above.
  bool seen = false;
  for (const auto& rec : log_->Records()) {
    // The token is dev: followed by this address, so searching for the address finds the token
    // wherever it turns up in an attribute. The box's recipient is someone else and cannot cause a
    // false match.
    for (const auto& a : rec.attrs) EXPECT_EQ(a.Text().find("ann@example.org"), std::string::npos) << rec.msg;
    if (rec.msg == "verzoek" && rec.Attr("method") == "GET" && rec.Attr("path") == "/api/v1/boxes/" + box &&
        rec.Attr("status") == "200")
      seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(WireTest, RulesOfIdentifiersAddressesAndTags) {
  EXPECT_TRUE(ValidID("0a1b2c3d-0000-1000-0000-abcdefabcdef"));  // no version digit is checked
  EXPECT_FALSE(ValidID("0A1B2C3D-0000-1000-0000-abcdefabcdef"));
  // The length is right, but the first hyphen sits one place too far along.
  EXPECT_FALSE(ValidID("0a1b2c3d0-000-1000-0000-abcdefabcdef"));
  EXPECT_EQ(NormalizeEmail(" Ann@Example.ORG "), "ann@example.org");
  // Each address breaks the form in its own way: no @, no dot in the domain, nothing before the @,
  // a dot at the start or end of the domain, two @ signs, a space. NormalizeEmail reports a
  // refusal as an empty string.
  for (const char* bad : {"ann", "ann@example", "@example.org", "ann@.org", "ann@org.", "a@b@c.org", "a n@x.org"})
    EXPECT_EQ(NormalizeEmail(bad), "") << bad;
  EXPECT_EQ(BlockID(0), "MDAwMDAwMDA=");
  EXPECT_EQ(BlockID(12345678), "MTIzNDU2Nzg=");
  // ParseBlockID undoes BlockID and is strict about the form: the same text without its = is
  // refused, and so is an encoded value that is not all digits.
  EXPECT_EQ(ParseBlockID("MTIzNDU2Nzg="), 12345678);
  EXPECT_FALSE(ParseBlockID("MTIzNDU2Nzg"));
  EXPECT_FALSE(ParseBlockID(Base64(AsBytes("1234567x"))));
  EXPECT_EQ(ParseETag("W/\"17\""), 17);
  EXPECT_EQ(ParseETag("\"0\""), 0);
  EXPECT_FALSE(ParseETag("\"abc\""));
  // This number would still fit in 64 bits, so it is the count of digits that is limited, well
  // before a conversion could overflow.
  EXPECT_FALSE(ParseETag("\"1234567890123456789\""));  // 19 digits
  // An empty file still takes one chunk. A full 4194304 bytes fit in one, and a single byte more
  // starts the second.
  EXPECT_EQ(ChunkCount(0), 1);
  EXPECT_EQ(ChunkCount(4194304), 1);
  EXPECT_EQ(ChunkCount(4194305), 2);
  // PlainSize takes 16 bytes per chunk off the sealed size and returns a result only if that many
  // bytes need exactly the given number of chunks. For two chunks, 4194337 - 32 = 4194305, which
  // does need two.
  EXPECT_EQ(PlainSize(1, 16), 0);
  EXPECT_EQ(PlainSize(2, 4194304 + 1 + 32), 4194305);
  EXPECT_FALSE(PlainSize(2, 4194304 + 32));  // fits in one chunk
  // Less than the 16 bytes that even an empty chunk carries.
  EXPECT_FALSE(PlainSize(1, 15));
  // Zero chunks is never valid, since an empty file already has one.
  EXPECT_FALSE(PlainSize(0, 0));
  // A client names any 64-bit size; the extremes are refused like any other
  // size that does not fit the chunk count.
  for (int64_t chunks : {int64_t{1}, int64_t{2}, kMaxChunks}) {
    // Taking 16 from the minimum, or from the minimum plus 15, would overflow a signed 64-bit
    // integer, which is undefined behaviour in C++. The range therefore has to be checked before
    // the subtraction.
    for (int64_t size : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 15, int64_t{-1},
                         std::numeric_limits<int64_t>::max()})
      EXPECT_FALSE(PlainSize(chunks, size)) << chunks << " " << size;
  }
}

}  // namespace
}  // namespace kavelo::devserver
