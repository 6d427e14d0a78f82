/*
 * Checks the client from both ends: what it returns to its caller and what it puts on the wire. A
 * test sets an answer with Route, makes a call, then looks at the record or api::Error and,
 * through Last, at the request the server saw. Tests set the same route again to change the
 * answer, so they depend on the latest Route for a method and pattern taking effect. Where nothing
 * may be sent, the number of recorded requests is compared before and after the call.
 */
#include "api/client.h"

#include <thread>

#include "api/api_fixture.h"
#include "api/origin.h"
#include "base/json.h"

namespace kavelo::api {
namespace {

using namespace std::chrono_literals;

// Has an unknown member, "future", so that the tests also show that a newer server's additions do
// not break decoding.
const char* kConfig =
    R"({"authMode":"entra","entra":{"clientId":"cid","authority":"https://login.example/t","apiScope":"api://x/.default"},)"
    R"("chunkSize":4194304,"maxFileBytes":1000,"maxBoxBytes":5000,"maxExpiryDays":30,"future":{"a":1}})";

// A box as the server returns it. createdAt has an offset, sharedAt is null and "extra" is
// unknown, so one body covers these decoding cases. The id is pasted in unescaped and must not
// contain a quote or backslash.
std::string BoxJSON(std::string id = kTestBoxID) {
  return R"({"id":")" + id +
         R"(","status":"open","recipientEmail":"r@x.nl","expiresAt":"2026-02-01T00:00:00Z",)"
         R"("createdAt":"2026-01-01T08:00:00+01:00","sharedAt":null,"fileCount":1,"totalBytes":20,)"
         R"("manifestVersion":3,"files":[{"fileId":"f1","chunks":1,"cipherSize":36,"status":"complete"}],"extra":true})";
}

// Needs no server, since New checks its arguments without making a request.
TEST(New, RefusesBadArguments) {
  auto tokens = [](const Context&) -> Result<std::string> { return std::string("t"); };
  // An origin may not carry a path, so "/api" alone makes this address bad.
  auto bad = New("https://box.example.test/api", tokens, nullptr, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ErrInvalidOrigin);
  auto no_tokens = New("https://box.example.test", nullptr, nullptr, "");
  ASSERT_FALSE(no_tokens);
  EXPECT_EQ(no_tokens.error(), ErrNoTokenSource);
  // Without an HTTP client a default one is made.
  EXPECT_TRUE(New(" HTTPS://Box.Example.Test/ ", tokens, nullptr, ""));
}

TEST_F(ApiTest, ConfigIsAnonymousAndChecked) {
  Route("GET", "/api/v1/config", 200, kConfig);
  auto c = client_->Config(ctx_);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->auth_mode, "entra");
  EXPECT_EQ(c->entra.client_id, "cid");
  EXPECT_EQ(c->entra.authority, "https://login.example/t");
  EXPECT_EQ(c->entra.api_scope, "api://x/.default");
  EXPECT_EQ(c->chunk_size, 4194304);
  EXPECT_EQ(c->max_file_bytes, 1000);
  EXPECT_EQ(c->max_box_bytes, 5000);
  EXPECT_EQ(c->max_expiry_days, 30);
  // The token source counts its calls, so 0 shows that it was not even asked, which a missing
  // header alone would not prove.
  EXPECT_EQ(token_calls_, 0);
  Seen s = Last();
  EXPECT_FALSE(s.Has("Authorization"));
  EXPECT_EQ(s.Header("Accept"), "application/json");
  EXPECT_EQ(s.Header("User-Agent"), "Kavelo-Desktop/1.2.3");

  // In order: a wrong chunk size, an unknown mode, no mode, a chunk size of the wrong type, JSON
  // that is not an object, and text that is not JSON. Failed checks and failed decoding look the
  // same to the caller.
  for (std::string body : {R"({"authMode":"entra","chunkSize":8388608})", R"({"authMode":"oidc","chunkSize":4194304})",
                           R"({"chunkSize":4194304})", R"({"authMode":"dev","chunkSize":"4194304"})", "[]", "nee"}) {
    Route("GET", "/api/v1/config", 200, body);
    auto r = client_->Config(ctx_);
    ASSERT_FALSE(r) << body;
    Error e = ErrorOf(r);
    EXPECT_EQ(e.code, "bad_response") << body;
    EXPECT_EQ(e.status, 200) << body;
  }
  // The smallest accepted answer: in "dev" mode neither the entra object nor the limits have to be
  // there.
  Route("GET", "/api/v1/config", 200, R"({"authMode":"dev","chunkSize":4194304})");
  EXPECT_TRUE(client_->Config(ctx_));
}

TEST_F(ApiTest, AuthenticatedRequestsCarryTheToken) {
  Route("GET", "/api/v1/me", 200, R"({"email":"a@b.nl","name":"A","tenantId":"t1"})");
  auto me = client_->Me(ctx_);
  ASSERT_TRUE(me) << me.error().Text();
  EXPECT_EQ(me->email, "a@b.nl");
  EXPECT_EQ(me->name, "A");
  EXPECT_EQ(me->tenant_id, "t1");
  EXPECT_EQ(token_calls_, 1);
  EXPECT_EQ(Last().Header("Authorization"), "Bearer tok-1");

  // A failing token source: its error as it is, and nothing sent.
  token_err_ = errors::New("auth: niet aangemeld");
  // Taken before the call, so that an unchanged count shows the token was asked for before
  // anything went out.
  size_t before = Count();
  auto r = client_->Me(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), token_err_);
  // Not being an api::Error is how a caller tells its own failure from one of the server or the
  // network.
  EXPECT_EQ(AsError(r.error()), nullptr);
  EXPECT_EQ(Count(), before);
  // Without this reset the next call would fail on the token and never reach the check of the
  // e-mail address.
  token_err_ = Err();

  Route("GET", "/api/v1/me", 200, R"({"email":"","name":"A"})");
  EXPECT_EQ(ErrorOf(client_->Me(ctx_)).code, "bad_response");
}

TEST_F(ApiTest, SuccessBodyLimitIsFourMiB) {
  std::string head = R"({"email":"a@b.nl","pad":")";
  std::string tail = R"("})";
  // The padding makes the body exactly 4 MiB: head is 25 bytes and tail 2, which leaves 4194304 -
  // 27 = 4194277 for the p's.
  std::string exact = head + std::string(4194304 - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(exact.size(), 4194304u);
  Route("GET", "/api/v1/me", 200, exact);
  auto me = client_->Me(ctx_);
  ASSERT_TRUE(me) << me.error().Text();
  EXPECT_EQ(me->email, "a@b.nl");

  std::string over = head + std::string(4194305 - head.size() - tail.size(), 'p') + tail;
  // One byte over the limit. The 201 shows that this error carries the status of the answer, not
  // the default 200 of the checks made after decoding.
  Route("GET", "/api/v1/me", 201, over);
  Error e = ErrorOf(client_->Me(ctx_));
  EXPECT_EQ(e.code, "bad_response");
  EXPECT_EQ(e.status, 201);
}

TEST_F(ApiTest, ServerAndNetworkFailuresAreErrors) {
  // With an empty body the code is made from the status, "http_503". Retry-After is read as
  // seconds.
  Route("GET", "/api/v1/boxes", 503, "", {{"Retry-After", "120"}});
  Error e = ErrorOf(client_->ListBoxes(ctx_));
  EXPECT_EQ(e.status, 503);
  EXPECT_EQ(e.code, "http_503");
  EXPECT_EQ(e.retry_after, 120s);
  EXPECT_TRUE(Transient(e));

  // A code named in the body takes precedence over "http_409". A conflict is not transient, since
  // the same request would meet it again.
  Route("GET", "/api/v1/boxes", 409, R"({"error":"version_conflict"})");
  e = ErrorOf(client_->ListBoxes(ctx_));
  EXPECT_EQ(e.code, "version_conflict");
  EXPECT_FALSE(Transient(e));

  // No server behind the address: "network", status 0.
  uint16_t closed;
  {
    // Starts a server only to learn a port that was free a moment ago. The end of the block stops
    // it, so that nothing listens there when the client connects.
    auto gone = testing::TestServer::MustStart();
    closed = gone->port();
  }
  auto offline = MakeClient("http://127.0.0.1:" + std::to_string(closed));
  e = ErrorOf(offline->ListBoxes(ctx_));
  EXPECT_EQ(e.code, "network");
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(Transient(e));
}

// The handler reports that the request has arrived and then holds its answer back, so the call can
// end early only through the cancel. If cancelling did nothing, the 500 would come back as an
// api::Error and the last checks would fail.
TEST_F(ApiTest, CancellingInFlightGivesTheContextsError) {
  // Atomic because the server's thread sets it while thread t polls it.
  std::atomic<bool> arrived = false;
  box_->Handle("GET", "/api/v1/boxes", [&](const httplib::Request&, httplib::Response& res) {
    arrived = true;
    box_->WaitUntilStopped(10s);
    res.status = 500;
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([&, cancel = cancel] {
    while (!arrived) std::this_thread::sleep_for(1ms);
    // Runs only once the handler has been entered, so it is a request under way that is cancelled
    // and not one still to be sent.
    cancel();
  });
  auto r = client_->ListBoxes(ctx);
  // Must come before the ASSERT, which returns from the test on failure: destroying a thread that
  // is still joinable ends the whole program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::Canceled);
  EXPECT_EQ(AsError(r.error()), nullptr);
}

TEST_F(ApiTest, BoxOperations) {
  Route("POST", "/api/v1/boxes", 201, BoxJSON());
  // Has a fraction and an offset on purpose: 10:20:30.75+01:00 must go out as 09:20:30Z, in UTC
  // with the fraction cut off.
  Time expiry = *ParseRFC3339("2026-02-01T10:20:30.75+01:00");
  auto created = client_->CreateBox(ctx_, kBoxID, "r@x.nl", expiry);
  ASSERT_TRUE(created) << created.error().Text();
  Seen s = Last();
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(s.body, std::string(R"({"id":")") + kBoxID + R"(","recipientEmail":"r@x.nl","expiresAt":"2026-02-01T09:20:30Z"})");
  EXPECT_EQ(s.Header("Content-Type"), "application/json");
  EXPECT_EQ(created->id, kBoxID);
  EXPECT_EQ(created->status, "open");
  EXPECT_EQ(created->recipient_email, "r@x.nl");
  // The expiry in the answer differs from the one sent, which shows that the record is filled from
  // the server's answer and not from the arguments.
  EXPECT_EQ(created->expires_at, *ParseRFC3339("2026-02-01T00:00:00Z"));
  EXPECT_EQ(created->created_at, *ParseRFC3339("2026-01-01T07:00:00Z"));
  EXPECT_FALSE(created->shared_at);
  EXPECT_EQ(created->manifest_version, 3);
  ASSERT_EQ(created->files.size(), 1u);
  EXPECT_EQ(created->files[0].file_id, "f1");
  EXPECT_EQ(created->files[0].cipher_size, 36);
  EXPECT_EQ(created->files[0].status, "complete");

  // The returned identifier must be a lower-case UUID (not compared with the asked one).
  for (std::string id : {"", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                         "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165_70867728950e"}) {
    // The identifiers are, in order: empty, upper-case, without hyphens, 35 characters long, and
    // with "_" where the last "-" belongs. Each breaks the form in a different way.
    Route("GET", "/api/v1/boxes/[^/]+", 200, BoxJSON(id));
    Error e = ErrorOf(client_->Box(ctx_, kBoxID));
    EXPECT_EQ(e.code, "bad_response") << id;
    EXPECT_EQ(e.status, 200) << id;
  }
  Route("GET", "/api/v1/boxes/[^/]+", 200, BoxJSON("11111111-2222-3333-4444-555555555555"));
  EXPECT_TRUE(client_->Box(ctx_, kBoxID));
  // The identifier is good here; the count sent as a string makes the decoding fail.
  Route("GET", "/api/v1/boxes/[^/]+", 200, R"({"id":")" + std::string(kBoxID) + R"(","fileCount":"1"})");
  EXPECT_EQ(ErrorOf(client_->Box(ctx_, kBoxID)).code, "bad_response");

  Route("GET", "/api/v1/boxes", 200, "{\"boxes\":[" + BoxJSON() + "," + BoxJSON("x") + "],\"next\":null}");
  auto list = client_->ListBoxes(ctx_);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->size(), 2u);  // not checked one by one
  // A missing "boxes" member is read as an empty list and not as an error.
  Route("GET", "/api/v1/boxes", 200, "{}");
  list = client_->ListBoxes(ctx_);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  // Identifiers are escaped as path segments.
  Route("DELETE", ".*", 204, "");
  // An Err is true when it holds an error, so ASSERT_FALSE means success here, while a Result is
  // true on success. The slash, question mark and space would otherwise change the path or start a
  // query.
  ASSERT_FALSE(client_->DeleteBox(ctx_, "a/b?c d"));
  EXPECT_EQ(Last().target, "/api/v1/boxes/a%2Fb%3Fc%20d");
  EXPECT_EQ(Last().method, "DELETE");

  Route("POST", "/api/v1/boxes/[^/]+/share", 200, BoxJSON());
  // No recipients are sent as an empty array; the member is not left out.
  ASSERT_TRUE(client_->Share(ctx_, kBoxID, 4, 2, {}));
  EXPECT_EQ(Last().body, R"({"manifestVersion":4,"fileCount":2,"recipients":[]})");
  std::vector<std::string> to = {"r@x.nl"};
  ASSERT_TRUE(client_->Share(ctx_, kBoxID, 4, 2, to));
  EXPECT_EQ(Last().body, R"({"manifestVersion":4,"fileCount":2,"recipients":["r@x.nl"]})");

  // A revoked box may say when (an optional member; absent above).
  std::string revoked = BoxJSON();
  // 15 is the length of "sharedAt":null with its quotes, so exactly that member is replaced by
  // itself plus revokedAt.
  revoked.replace(revoked.find(R"("sharedAt":null)"), 15, R"("sharedAt":null,"revokedAt":"2027-01-03T14:05:00+01:00")");
  Route("POST", "/api/v1/boxes/[^/]+/revoke", 200, revoked);
  auto after = client_->Revoke(ctx_, kBoxID);
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(after->revoked_at, *ParseRFC3339("2027-01-03T13:05:00Z"));
  EXPECT_FALSE(created->revoked_at);
  s = Last();
  EXPECT_EQ(s.target, std::string("/api/v1/boxes/") + kBoxID + "/revoke");
  EXPECT_EQ(s.body, "");
  // A POST without a body still states its length, 0, but has no Content-Type, unlike the empty
  // manifest in PutManifestSendsTheVersionCondition.
  EXPECT_EQ(s.Header("Content-Length"), "0");
  EXPECT_FALSE(s.Has("Content-Type"));
}

TEST_F(ApiTest, FileOperations) {
  // CompleteFile returns only an Err, so the content of a successful answer does not matter to the
  // caller.
  Route("POST", "/api/v1/boxes/[^/]+/files/[^/]+/complete", 200, R"({"ok":true})");
  ASSERT_FALSE(client_->CompleteFile(ctx_, kBoxID, "f1"));
  EXPECT_EQ(Last().target, std::string("/api/v1/boxes/") + kBoxID + "/files/f1/complete");

  // The missing chunk indices travel inside the error, so the caller can learn which ones to send
  // again.
  Route("POST", "/api/v1/boxes/[^/]+/files/[^/]+/complete", 409, R"({"error":"incomplete","missing":[2,5]})");
  Error e = ErrorOf(client_->CompleteFile(ctx_, kBoxID, "f1"));
  EXPECT_EQ(e.code, "incomplete");
  EXPECT_EQ(e.missing, (std::vector<int64_t>{2, 5}));

  // Deleting a file that is not there is an error for the caller to judge; only Manifest turns a
  // 404 into a normal result.
  Route("DELETE", "/api/v1/boxes/[^/]+/files/[^/]+", 404, "");
  EXPECT_EQ(ErrorOf(client_->DeleteFile(ctx_, kBoxID, "f1")).code, "http_404");
}

TEST_F(ApiTest, ManifestReadsVersionFromTheEntityTag) {
  std::string path = "/api/v1/boxes/[^/]+/manifest";
  // No body, so the code becomes "http_404", which Manifest reads as "no manifest yet", just like
  // the named "not_found" below.
  Route("GET", path, 404, "");
  auto m = client_->Manifest(ctx_, kBoxID);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_FALSE(m->exists);
  EXPECT_EQ(m->version, 0);
  EXPECT_EQ(Last().Header("Accept"), "application/octet-stream");

  Route("GET", path, 404, R"({"error":"not_found"})");
  m = client_->Manifest(ctx_, kBoxID);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->exists);

  // The same status with another code must stay an error, or an expired box would look like one
  // without a manifest.
  Route("GET", path, 404, R"({"error":"box_expired"})");
  Error e = ErrorOf(client_->Manifest(ctx_, kBoxID));
  EXPECT_EQ(e.code, "box_expired");
  EXPECT_EQ(e.status, 404);

  struct Case {
    std::string etag;  // empty: no header
    int64_t want;      // -1: bad_response
  };
  // 18 digits are the most that is accepted, 19 are refused. The weak prefix must be a capital W,
  // and the quotes are required. The tag with a trailing space gives 17 because HTTP strips white
  // space around header values; VersionFromETag itself would refuse it.
  for (const auto& c : std::vector<Case>{{"W/\"17\"", 17},
                                         {"\"5\"", 5},
                                         {"\"123456789012345678\"", 123456789012345678},
                                         {"\"1234567890123456789\"", -1},
                                         {"\"abc\"", -1},
                                         {"\"\"", -1},
                                         {"17", -1},
                                         {"w/\"17\"", -1},
                                         {"\"17\" ", 17},
                                         {"", -1}}) {
    httplib::Headers h;
    if (!c.etag.empty()) h.emplace("ETag", c.etag);
    Route("GET", path, 200, "sealed-bytes", h);
    m = client_->Manifest(ctx_, kBoxID);
    if (c.want < 0) {
      Error err = ErrorOf(m);
      EXPECT_EQ(err.code, "bad_response") << c.etag;
      EXPECT_EQ(err.status, 200) << c.etag;
    } else {
      ASSERT_TRUE(m) << c.etag << ": " << m.error().Text();
      EXPECT_TRUE(m->exists);
      EXPECT_EQ(m->version, c.want) << c.etag;
      EXPECT_EQ(AsText(m->sealed), "sealed-bytes");
    }
  }

  // Exactly the limit of 1 MiB (1048576 bytes) passes; the next answer is one byte longer and is
  // refused.
  Route("GET", path, 200, std::string(1048576, 'm'), {{"ETag", "\"2\""}});
  m = client_->Manifest(ctx_, kBoxID);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sealed.size(), 1048576u);
  Route("GET", path, 200, std::string(1048577, 'm'), {{"ETag", "\"2\""}});
  EXPECT_EQ(ErrorOf(client_->Manifest(ctx_, kBoxID)).code, "bad_response");

  // Any status but 200 and 404, successful ones included, is an error.
  Route("GET", path, 204, "", {{"ETag", "\"2\""}});
  e = ErrorOf(client_->Manifest(ctx_, kBoxID));
  EXPECT_EQ(e.code, "http_204");
  EXPECT_EQ(e.status, 204);
}

TEST_F(ApiTest, PutManifestSendsTheVersionCondition) {
  std::string path = "/api/v1/boxes/[^/]+/manifest";
  Route("PUT", path, 200, R"({"version":1})");
  Bytes sealed = ToBytes("sealed manifest");
  // Version 0 is what Manifest gives for a box without one. "If-None-Match: *" lets the write
  // succeed only while there is still none.
  auto v = client_->PutManifest(ctx_, kBoxID, sealed, 0);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, 1);
  Seen s = Last();
  EXPECT_EQ(s.Header("If-None-Match"), "*");
  EXPECT_FALSE(s.Has("If-Match"));
  EXPECT_EQ(s.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(s.body, "sealed manifest");

  Route("PUT", path, 200, R"({"version":18})");
  // The version goes out in quotes as an entity tag, so the server can refuse the write when the
  // manifest has changed since version 17 was read.
  v = client_->PutManifest(ctx_, kBoxID, sealed, 17);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 18);
  s = Last();
  EXPECT_EQ(s.Header("If-Match"), "\"17\"");
  EXPECT_FALSE(s.Has("If-None-Match"));

  // No bytes: an empty body, still labelled.
  ASSERT_TRUE(client_->PutManifest(ctx_, kBoxID, {}, -3));
  s = Last();
  EXPECT_EQ(s.body, "");
  EXPECT_EQ(s.Header("Content-Length"), "0");
  EXPECT_EQ(s.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(s.Header("If-None-Match"), "*");

  // Zero, absent and negative: none can serve as the version of a later write, so a 200 with such
  // a body still fails.
  for (std::string body : {R"({"version":0})", R"({})", R"({"version":-1})"}) {
    Route("PUT", path, 200, body);
    Error e = ErrorOf(client_->PutManifest(ctx_, kBoxID, sealed, 2));
    EXPECT_EQ(e.code, "bad_response") << body;
    EXPECT_EQ(e.status, 200) << body;
  }
  // The server's refusal of a stale version keeps its own code, by which a caller can tell it from
  // a broken answer.
  Route("PUT", path, 412, R"({"error":"version_conflict"})");
  EXPECT_EQ(ErrorOf(client_->PutManifest(ctx_, kBoxID, sealed, 2)).code, "version_conflict");
}

TEST_F(ApiTest, RegisterFileChecksTheTicket) {
  std::string path = "/api/v1/boxes/[^/]+/files";
  // Builds a ticket in parts mode. urls goes inside the array of addresses, extra behind the
  // upload object, so its members land at the top level of the ticket; extra has to start with a
  // comma.
  auto parts_ticket = [](int64_t per, int64_t parts, std::string urls, std::string extra = "") {
    return R"({"expiresAt":"2026-01-01T10:00:00Z","uploadedChunks":[0,1],"upload":{"mode":"parts","blocksPerPart":)" +
           std::to_string(per) + R"(,"parts":)" + std::to_string(parts) + R"(,"urls":[)" + urls + "]}" + extra + "}";
  };
  std::string url0 = R"({"part":0,"url":"https://storage.example.test/p0?sig=a"})";
  std::string url2 = R"({"part":2,"url":"https://storage.example.test/p2"})";
  std::string url3 = R"({"part":3,"url":"https://storage.example.test/p3"})";
  std::string plain = R"({"part":1,"url":"http://storage.example.test/p1"})";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    int status = 200;  // of a failure: checks say 200, a body that does not decode the answer's own
  };
  // The file has 10 chunks, so 4 per part gives 3 parts, numbered 0 to 2; part 3 is therefore out
  // of range. The cases with 1 and 9 per part state the matching counts, 10 and 2, so that only
  // the range of 2 to 8 can refuse them. The first case leaves out part 1, as a ticket need not
  // carry every address.
  std::vector<Case> cases = {
      {"parts, 4 per part, 10 chunks, 3 parts", parts_ticket(4, 3, url0 + "," + url2), true},
      {"parts count too small", parts_ticket(4, 2, url0), false},
      {"1 block per part", parts_ticket(1, 10, ""), false},
      {"9 blocks per part", parts_ticket(9, 2, ""), false},
      {"part number 3 of 3", parts_ticket(4, 3, url3), false},
      // Plain http part URLs only from a plain http server (Windows' test servers are).
      {"plain http part URL", parts_ticket(4, 3, plain), !testing::kTestTLS},
      {"parts with a template", parts_ticket(4, 3, "", R"(,"urlTemplate":"https://s/{blockId}")"), false},
      {"no upload object", R"({"urlTemplate":"https://storage.example.test/b?comp=block&blockid={blockId}"})", true},
      {"blocks without template", R"({"upload":{"mode":"blocks"}})", true},
      {"blocks with a bad template", R"({"urlTemplate":"https://storage.example.test/b"})", false},
      {"unknown mode", R"({"upload":{"mode":"stream"}})", false},
      {"upload of the wrong type", R"({"upload":"parts"})", false, 201},
      {"chunks of the wrong type", R"({"uploadedChunks":[1.5]})", false, 201},
  };
  for (const auto& c : cases) {
    Route("POST", path, 201, c.body);
    // 10 chunks with 16 bytes of sealing each around 1000 bytes of content: 160 + 1000 = 1160.
    auto t = client_->RegisterFile(ctx_, kBoxID, "f1", 10, 10 * 16 + 1000);
    if (c.ok) {
      EXPECT_TRUE(t) << c.name << ": " << t.error().Text();
    } else {
      Error e = ErrorOf(t);
      EXPECT_EQ(e.code, "bad_response") << c.name;
      EXPECT_EQ(e.status, c.status) << c.name;
    }
  }
  EXPECT_EQ(Last().body, R"({"fileId":"f1","chunks":10,"cipherSize":1160,"uploadModes":["blocks","parts"]})");

  // Parts mode comes through whole; blocks mode keeps only its mode.
  Route("POST", path, 201, parts_ticket(4, 3, url0));
  auto t = client_->RegisterFile(ctx_, kBoxID, "f1", 10, 1160);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->upload.mode, "parts");
  EXPECT_EQ(t->upload.blocks_per_part, 4);
  EXPECT_EQ(t->upload.parts, 3);
  ASSERT_EQ(t->upload.urls.size(), 1u);
  EXPECT_EQ(t->upload.urls[0].url, "https://storage.example.test/p0?sig=a");
  EXPECT_EQ(t->uploaded_chunks, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(t->expires_at, *ParseRFC3339("2026-01-01T10:00:00Z"));

  // The part address "x" would not be accepted in parts mode. It does no harm here, because blocks
  // mode drops the whole upload record instead of checking it.
  Route("POST", path, 201,
        R"({"urlTemplate":"https://storage.example.test/b?id={blockId}","upload":{"mode":"blocks","blocksPerPart":4,"parts":3,"urls":[{"part":0,"url":"x"}],"complete":true}})");
  t = client_->RegisterFile(ctx_, kBoxID, "f1", 10, 1160);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->upload.mode, "blocks");
  EXPECT_EQ(t->upload.blocks_per_part, 0);
  EXPECT_EQ(t->upload.parts, 0);
  EXPECT_TRUE(t->upload.urls.empty());
  EXPECT_FALSE(t->upload.complete);
  EXPECT_FALSE(t->expires_at);

  // An empty object is a valid ticket: no mode means blocks, and a template may be absent.
  Route("POST", path, 201, R"({})");
  t = client_->RegisterFile(ctx_, kBoxID, "f1", 10, 1160);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->upload.mode, "blocks");

  // A file without chunks cannot be in parts mode.
  Route("POST", path, 201, parts_ticket(4, 0, ""));
  // 0 chunks give 0 parts, which agrees with the ticket, so it is the separate check for a
  // positive chunk count that refuses this.
  EXPECT_EQ(ErrorOf(client_->RegisterFile(ctx_, kBoxID, "f1", 0, 0)).code, "bad_response");
}

TEST_F(ApiTest, PartURLsAsksForOneToSixtyFourParts) {
  std::string path = "/api/v1/boxes/[^/]+/files/[^/]+/parts";
  Route("POST", path, 200,
        R"({"urls":[{"part":2,"url":"https://storage.example.test/p2"}],"expiresAt":"2026-01-01T10:00:00Z"})");
  std::vector<int64_t> want = {1, 2};
  auto r = client_->PartURLs(ctx_, kBoxID, "f1", want);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->urls.size(), 1u);  // fewer than asked is not checked here
  EXPECT_EQ(r->urls[0].part, 2);
  EXPECT_EQ(r->expires_at, *ParseRFC3339("2026-01-01T10:00:00Z"));
  EXPECT_EQ(Last().body, R"({"parts":[1,2]})");

  size_t before = Count();
  // One more than the limit of 64. The last element is removed further down to test the limit
  // itself.
  std::vector<int64_t> too_many(65);
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i] = static_cast<int64_t>(i);
  for (auto& list : {std::vector<int64_t>{}, too_many}) {
    Error e = ErrorOf(client_->PartURLs(ctx_, kBoxID, "f1", list));
    EXPECT_EQ(e.code, "upload_failed");
    EXPECT_EQ(e.status, 0);
  }
  // Both lists were turned down before a request was made, which is also why the status was 0.
  EXPECT_EQ(Count(), before);
  too_many.pop_back();
  // The 64 numbers are 0 to 63. They include 2, the part the route still answers with, so the
  // answer passes the check against the parts asked for.
  EXPECT_TRUE(client_->PartURLs(ctx_, kBoxID, "f1", too_many));

  // In order: a part that was not asked for, a scheme other than http or https, an address with a
  // user name, and one with a fragment. A single bad entry refuses the whole answer.
  for (std::string body : {R"({"urls":[{"part":3,"url":"https://storage.example.test/p3"}]})",
                           R"({"urls":[{"part":1,"url":"ftp://storage.example.test/p1"}]})",
                           R"({"urls":[{"part":1,"url":"https://u@storage.example.test/p1"}]})",
                           R"({"urls":[{"part":1,"url":"https://storage.example.test/p1#x"}]})"}) {
    Route("POST", path, 200, body);
    Error e = ErrorOf(client_->PartURLs(ctx_, kBoxID, "f1", want));
    EXPECT_EQ(e.code, "bad_response") << body;
    EXPECT_EQ(e.status, 200) << body;
  }
  // The server's own code comes through unchanged and is not replaced by "upload_failed", which
  // stands for a request that was not sent.
  Route("POST", path, 409, R"({"error":"upload_closed"})");
  EXPECT_EQ(ErrorOf(client_->PartURLs(ctx_, kBoxID, "f1", want)).code, "upload_closed");
}

}  // namespace
}  // namespace kavelo::api
