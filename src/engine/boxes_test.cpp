// Boxes against the local box server: creating with its checks and its
// recovery, the version-checked manifest writes, the state of every file,
// the description, removing files and deleting boxes, and the box keys.
#include <limits>
#include <thread>

#include "base/json.h"
#include "engine/box_fixture.h"
#include "engine/free_watch.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;
using core::EventType;
using core::FileState;
using core::KeyState;

class BoxesTest : public BoxTest {};

// Waits (bounded) for a boxes event naming the box.
bool HasBoxesEvent(Recorder& r, const std::string& box_id) {
  // The type is tested before std::get, which would throw on an event that carries other data.
  return r.WaitFor([&](const std::vector<core::Event>& all) {
    for (auto& e : all)
      if (e.type == EventType::kBoxes && std::get<core::BoxChange>(e.data).box_id == box_id) return true;
    return false;
  });
}

TEST_F(BoxesTest, CreateBoxChecksRecipientAndExpiry) {
  Engine& e = SignedIn();
  // All expiries derive from this one reading, so the cases at the edges are exact to the second.
  const Time now = clock_.Now();
  const auto day = std::chrono::hours(24);
  struct Case {
    std::string recipient;
    Time expires;
    std::string message;  // empty: succeeds
  };
  const std::string bad_address = "Vul een geldig e-mailadres van de ontvanger in.";
  // The domain part with its @ is 12 bytes, so this is 243 letters and the whole address 255, one
  // too many. Dropping one letter below gives 254, the longest that is accepted.
  const std::string long_local(255 - std::string("@example.org").size(), 'a');
  // The refused addresses lack a dot in the domain, have it only at the domain's start, hold a
  // space or are too long. The expiries touch both edges: now itself is refused, exactly 30 days
  // passes and one second more does not.
  const std::vector<Case> cases = {
      {" Rita@Example.ORG ", now + day, ""},
      {"rita@example", now + day, bad_address},
      {"rita@.org", now + day, bad_address},
      {"ri ta@example.org", now + day, bad_address},
      {long_local + "@example.org", now + day, bad_address},                   // 255 bytes
      {long_local.substr(1) + "@example.org", now + day, ""},                  // 254 bytes
      {"rita@example.org", now, "De verloopdatum moet in de toekomst liggen."},
      {"rita@example.org", now + 30 * day, ""},
      {"rita@example.org", now + 30 * day + std::chrono::seconds(1), "De verloopdatum ligt te ver in de toekomst."},
  };
  for (const auto& c : cases) {
    // The empty description matters: CreateBox then writes no manifest, which is why the version
    // below is 0.
    auto b = e.CreateBox(kCtx, {c.recipient, c.expires, ""});
    if (c.message.empty()) {
      ASSERT_TRUE(b.has_value()) << c.recipient << ": " << b.error().Text();
      EXPECT_EQ(b->key, KeyState::kPresent);
      EXPECT_EQ(b->status, core::BoxStatus::kOpen);
      EXPECT_EQ(b->manifest_version, 0);  // no manifest until the first write
      EXPECT_TRUE(KeyStored(b->id));
    } else {
      ASSERT_FALSE(b.has_value()) << c.recipient;
      ExpectCode(b.error(), Code::kInvalidInput, c.message);
    }
  }
  auto list = e.ListBoxes(kCtx);
  ASSERT_TRUE(list.has_value());
  // Three of the nine cases succeed, and the refused ones must leave no box on the server.
  ASSERT_EQ(list->size(), 3u);
  bool found = false;
  for (auto& b : *list) found = found || b.recipient_email == "rita@example.org";
  EXPECT_TRUE(found);  // stored trimmed and in lower case
  // Waits for the fourth event first, so that the exact count below is not taken too early.
  ASSERT_TRUE(events_.WaitForType(EventType::kBoxes, 4));
  EXPECT_EQ(events_.Of(EventType::kBoxes).size(), 1u + 3u);  // the sign-in's, then one per box
}

// With a limit of 0 CreateBox skips beyondDays altogether, so 400 days ahead passes.
TEST_F(BoxesTest, WithoutAnExpiryLimitAnyFutureExpiryIsTaken) {
  Engine& e = SignedIn([](devserver::Options& o) { o.max_expiry_days = 0; });
  auto b = e.CreateBox(kCtx, {"rita@example.org", clock_.Now() + std::chrono::hours(24 * 400), ""});
  EXPECT_TRUE(b.has_value()) << b.error().Text();
}

TEST_F(BoxesTest, ALimitBeyondWhatTheClockCountsIsNoLimit) {
  // The server says any number of days; counted in nanoseconds they would
  // overflow long before this, and the check must not.
  Engine& e = SignedIn([](devserver::Options& o) { o.max_expiry_days = 0; },
                       [this](Options&) {
                         // Only the configuration the engine reads is changed. The server itself
                         // keeps its own setting of 0, so a refusal could come only from the
                         // engine's check.
                         http_->Rewrite([](const http::Request& req, http::Response& res) {
                           if (InterceptHTTP::pathOf(req.url) != "/api/v1/config") return;
                           auto v = kavelo::json::Parse(res.body);
                           ASSERT_TRUE(v.has_value());
                           (*v)["maxExpiryDays"] = std::numeric_limits<int64_t>::max() / 2;
                           res.body = kavelo::json::Write(*v);
                         });
                       });
  // Makes sure the rewritten number reached the engine; otherwise the creation below would succeed
  // without testing anything. It is far above the maximum divided by 86400, so beyondDays stops at
  // its first test.
  ASSERT_EQ(StatusNow().limits.max_expiry_days, std::numeric_limits<int64_t>::max() / 2);
  // 200 years still fits a signed 64-bit count of nanoseconds, which reaches about 292 years, so
  // the expiry itself does not overflow.
  auto b = e.CreateBox(kCtx, {"rita@example.org", clock_.Now() + std::chrono::hours(24 * 365 * 200), ""});
  EXPECT_TRUE(b.has_value()) << b.error().Text();
}

TEST_F(BoxesTest, CreationWhoseAnswersGotLostFindsTheBox) {
  Engine& e = SignedIn();
  // The server creates the box, but every answer is lost as a 503.
  http_->Rewrite([](const http::Request& req, http::Response& res) {
    // Only the POST is spoiled. The lookup that createOnServer makes after its last try gets its
    // real answer and finds the box.
    if (req.method == "POST" && InterceptHTTP::pathOf(req.url) == "/api/v1/boxes")
      res = JSONResponse(503, R"({"error":{"code":"unavailable"}})");
  });
  auto b = e.CreateBox(kCtx, {"rita@example.org", clock_.Now() + std::chrono::hours(24), ""});
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  // A 503 is transient, so all three attempts are used, each with the same box id.
  EXPECT_EQ(http_->Count("POST /api/v1/boxes"), 3);
  EXPECT_TRUE(KeyStored(b->id));
}

TEST_F(BoxesTest, AFailedCreationRemovesTheKeyAgain) {
  Engine& e = SignedIn();
  // Unlike the rewritten answers above, this one replaces the request: the server never sees the
  // POST. The lookup afterwards therefore finds no box, and that 404 is what allows the key to be
  // removed.
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && InterceptHTTP::pathOf(req.url) == "/api/v1/boxes")
      return JSONResponse(400, R"({"error":{"code":"invalid_recipient"}})");
    return std::nullopt;
  });
  auto b = e.CreateBox(kCtx, {"rita@example.org", clock_.Now() + std::chrono::hours(24), ""});
  ASSERT_FALSE(b.has_value());
  ExpectCode(b.error(), Code::kInvalidInput);
  EXPECT_EQ(http_->Count("POST /api/v1/boxes"), 1);  // not transient: no second try
  auto keys = Keys()->List(kCtx);
  ASSERT_TRUE(keys.has_value());
  // CreateBox stores the key before it asks for the box, so an empty store shows that the key was
  // taken out again.
  EXPECT_TRUE(keys->empty());
}

TEST_F(BoxesTest, DescriptionIsKeptInTheManifest) {
  Engine& e = SignedIn();
  // The description is the first manifest write and takes the version from 0 to 1. The spaces
  // around it are trimmed before it is stored.
  auto created = e.CreateBox(kCtx, {"rita@example.org", clock_.Now() + std::chrono::hours(24), "  De offerte  "});
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  EXPECT_EQ(created->manifest_version, 1);
  const std::string id = created->id;
  auto d = e.OpenBox(kCtx, id);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ(d->description, "De offerte");
  EXPECT_TRUE(d->files.empty());
  EXPECT_FALSE(d->ready_to_share);  // no files

  // Exactly the limit. The text is trimmed before it is measured, so the spaces and the newline do
  // not count; one more letter is refused.
  const std::string longest(2000, 'x');
  auto set = e.SetDescription(kCtx, id, "  " + longest + "\n");
  ASSERT_TRUE(set.has_value()) << set.error().Text();
  EXPECT_EQ(set->description, longest);
  ExpectCode(e.SetDescription(kCtx, id, longest + "y").error(), Code::kInvalidInput, "De omschrijving is te lang.");

  // The same text again writes nothing but still announces the box.
  const int puts = http_->Count("PUT /api/v1/boxes/" + id + "/manifest");
  events_.Clear();
  ASSERT_TRUE(e.SetDescription(kCtx, id, longest).has_value());
  // The change function returns false for equal text, so mutate ends before its PUT.
  EXPECT_EQ(http_->Count("PUT /api/v1/boxes/" + id + "/manifest"), puts);
  EXPECT_TRUE(HasBoxesEvent(events_, id));

  ExpectCode(e.SetDescription(kCtx, "niet-een-id", "x").error(), Code::kInvalidInput, "Ongeldig id.");
  // Well formed but in upper case, which is refused too, so one box cannot go by two spellings.
  ExpectCode(e.OpenBox(kCtx, "7D1F4E2A-1B2C-4D3E-8F90-A1B2C3D4E5F6").error(), Code::kInvalidInput, "Ongeldig id.");
}

TEST_F(BoxesTest, ManifestWritesGiveUpAfterSixConflicts) {
  Engine& e = SignedIn();
  std::string id = NewBox();
  // Every write is refused while reads pass, so each round reads the same manifest and fails
  // again.
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "PUT" && req.url.ends_with("/manifest"))
      return JSONResponse(412, R"({"error":{"code":"version_conflict"}})");
    return std::nullopt;
  });
  // Reads made while the box was set up are subtracted below.
  const int reads = http_->Count("GET /api/v1/boxes/" + id + "/manifest");
  auto r = e.SetDescription(kCtx, id, "nieuw");
  ASSERT_FALSE(r.has_value());
  ExpectCode(r.error(), Code::kVersionConflict, "De inhoudslijst wordt elders steeds gewijzigd. Open het pakket opnieuw.");
  EXPECT_EQ(http_->Count("PUT /api/v1/boxes/" + id + "/manifest"), 6);
  // One read for each of the six rounds. The operation fails before openBox, so there is no read
  // for the result.
  EXPECT_EQ(http_->Count("GET /api/v1/boxes/" + id + "/manifest") - reads, 6);
}

TEST_F(BoxesTest, AConflictIsResolvedOnTheOtherWritersManifest) {
  Engine& e = SignedIn();
  std::string id = NewBox();
  ASSERT_TRUE(e.SetDescription(kCtx, id, "eerste").has_value());
  // Another device writes a manifest with a file between our read and our write.
  std::atomic<int> puts = 0;
  Engine* engine = &e;
  http_->Answer([&, engine](const http::Request& req) -> std::optional<http::Response> {
    // puts goes up before the nested write below, so that write's own PUT does not set off another
    // one.
    if (req.method == "PUT" && req.url.ends_with("/manifest") && puts++ == 0) {
      auto srv = BoxProbe::Srv(*engine);
      auto key = srv->keys->Get(kCtx, id);
      auto stored = srv->api->Manifest(kCtx, id);
      kavelocrypto::Manifest m;
      m.description = "elders";
      m.files.push_back({"0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6", "ander.txt", 5, "local", 1, "", ""});
      auto sealed = kavelocrypto::EncryptManifest(*key, id, m);
      // Written on the version just read, so this becomes version 2 and the waiting write, still
      // based on version 1, is out of date.
      EXPECT_TRUE(srv->api->PutManifest(kCtx, id, *sealed, stored->version).has_value());
    }
    // The engine's own PUT now goes on to the server, which answers 412. mutate then reads the
    // other manifest and sets the description on that.
    return std::nullopt;
  });
  auto d = e.SetDescription(kCtx, id, "tweede");
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ(d->description, "tweede");
  ASSERT_EQ(d->files.size(), 1u);  // the other writer's file is kept
  EXPECT_EQ(d->files[0].name, "ander.txt");
  // The entry exists only in the manifest: the server has no such file and the queue no job for
  // it.
  EXPECT_EQ(d->files[0].state, FileState::kInterrupted);
  // Version 1 is \"eerste\", 2 the other writer's, 3 \"tweede\".
  EXPECT_EQ(d->manifest_version, 3);
}

TEST_F(BoxesTest, FileStatesAndReadiness) {
  Engine& e = SignedIn();
  std::string id = NewBox();
  auto done = Add(id, {WriteFile("klaar.txt", "klaar")});
  ASSERT_EQ(done.jobs.size(), 1u);
  // The job must have left the queue before the box is opened, or it could still count as active
  // and keep the box from being ready.
  ASSERT_EQ(WaitGone(done.jobs[0].id), std::optional<bool>(true));
  auto d = e.OpenBox(kCtx, id);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].state, FileState::kComplete);
  EXPECT_EQ(d->files[0].name, "klaar.txt");
  EXPECT_EQ(d->files[0].size, 5);
  EXPECT_EQ(d->files[0].source, "local");
  EXPECT_TRUE(d->files[0].modified.has_value());
  EXPECT_TRUE(d->files[0].job_id.empty());
  EXPECT_TRUE(d->ready_to_share);

  // Registration keeps failing: the job stays in the queue.
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(403, R"({"error":{"code":"forbidden"}})");
    return std::nullopt;
  });
  auto stuck = Add(id, {WriteFile("hangt.txt", "hangt"), WriteFile("weg.txt", "weg")});
  ASSERT_EQ(stuck.jobs.size(), 2u);
  e.PauseJob(kCtx, stuck.jobs[0].id).Ignore();  // paused or failed: a job all the same
  // The second job leaves the queue without finishing: its entry is interrupted.
  BoxProbe::Queue(e).Remove(stuck.jobs[1].id);
  // A file that the server knows but the manifest does not: one chunk of
  // 100 bytes, 116 sealed.
  const std::string unlisted = "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f7";
  // Lifts the refusal, so that the registration below reaches the server.
  http_->Answer({});
  auto reg = API()->RegisterFile(kCtx, id, unlisted, 1, 116);
  ASSERT_TRUE(reg.has_value()) << reg.error().Text();

  d = e.OpenBox(kCtx, id);
  ASSERT_TRUE(d.has_value());
  // The order is fixed: the three manifest entries as they were added, then the file only the
  // server knows.
  ASSERT_EQ(d->files.size(), 4u);
  EXPECT_EQ(d->files[1].name, "hangt.txt");
  EXPECT_EQ(d->files[1].state, FileState::kUploading);
  EXPECT_EQ(d->files[1].job_id, stuck.jobs[0].id);
  EXPECT_EQ(d->files[2].state, FileState::kInterrupted);
  EXPECT_TRUE(d->files[2].job_id.empty());
  EXPECT_EQ(d->files[3].file_id, unlisted);
  EXPECT_EQ(d->files[3].state, FileState::kUnlisted);
  // Worked out from the sealed size: 116 - 1 * 16.
  EXPECT_EQ(d->files[3].size, 100);
  EXPECT_EQ(d->files[3].name, "");
  EXPECT_FALSE(d->ready_to_share);

  // Removing everything but the complete file makes the box ready again;
  // the interrupted file was never registered, which is fine.
  for (auto& f : std::vector<std::string>{stuck.jobs[0].id, stuck.jobs[1].id, unlisted}) {
    // The three removals take different paths: the first has a job and a manifest entry, the
    // second only an entry, the third only a file on the server, so its manifest is not written.
    auto r = e.RemoveFile(kCtx, id, f);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  d = e.OpenBox(kCtx, id);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_TRUE(d->ready_to_share);
  EXPECT_FALSE(BoxProbe::Queue(e).Job(stuck.jobs[0].id).has_value());
  ExpectCode(e.RemoveFile(kCtx, id, "x").error(), Code::kInvalidInput, "Ongeldig id.");
}

TEST_F(BoxesTest, RemoveFileLeavesTheFilesOfOtherBoxesAlone) {
  Engine& e = SignedIn();
  std::string mine = NewBox(), other = NewBox();
  // Registration fails with a 503, so the job is still in the queue when the other box tries to
  // remove its file.
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(503, R"({"error":{"code":"unavailable"}})");
    return std::nullopt;
  });
  auto r = Add(other, {WriteFile("a.txt", "a")});
  ASSERT_EQ(r.jobs.size(), 1u);
  const std::string theirs = r.jobs[0].id;
  // Taken after the file was added, since adding it writes to the manifest of the other box.
  const int writes = http_->Count("PUT /api/v1/boxes/");

  // The queue knows this job under the other box, which is how RemoveFile tells that the file is
  // not from this one.
  auto removed = e.RemoveFile(kCtx, mine, theirs);
  ASSERT_FALSE(removed.has_value());
  ExpectCode(removed.error(), Code::kInvalidInput, "Dit bestand hoort niet bij dit pakket.");
  EXPECT_TRUE(BoxProbe::Queue(e).Job(theirs).has_value());
  // The refusal must come before the request to the server and before the job is touched, not only
  // before the manifest write.
  EXPECT_EQ(http_->Count("DELETE /api/v1/boxes/" + mine + "/files/" + theirs), 0);
  EXPECT_EQ(http_->Count("PUT /api/v1/boxes/"), writes);
  auto m = BoxProbe::Manifest(e, other);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  ASSERT_EQ(m->manifest.files.size(), 1u);
  EXPECT_EQ(m->manifest.files[0].id, theirs);
}

TEST_F(BoxesTest, DeleteBoxRemovesJobsAndKey) {
  Engine& e = SignedIn();
  std::string id = NewBox();
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(403, R"({"error":{"code":"forbidden"}})");
    return std::nullopt;
  });
  auto r = Add(id, {WriteFile("a.txt", "a")});
  ASSERT_EQ(r.jobs.size(), 1u);
  // Without this the check after the deletion would also pass if the key had never been cached.
  EXPECT_TRUE(EngineProbe::HoldsKey(e, id));  // uploads are about to start
  // An Err counts as true when it holds an error, so false means success here and in the calls
  // below.
  ASSERT_FALSE(e.DeleteBox(kCtx, id));
  EXPECT_TRUE(BoxProbe::Queue(e).BoxJobs(id).empty());
  EXPECT_FALSE(EngineProbe::HoldsKey(e, id));
  EXPECT_FALSE(KeyStored(id));
  auto list = e.ListBoxes(kCtx);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
  // A box the server no longer knows is deleted all the same.
  EXPECT_FALSE(e.DeleteBox(kCtx, id));
}

TEST_F(BoxesTest, KeyStatesOfTheList) {
  Engine& e = SignedIn();
  std::string kept = NewBox(), lost = NewBox();
  // Taken straight from the key store, past the engine, so the server still lists the box as open.
  ASSERT_FALSE(Keys()->Remove(kCtx, lost));
  auto list = e.ListBoxes(kCtx);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  for (auto& b : *list) EXPECT_EQ(b.key, b.id == kept ? KeyState::kPresent : KeyState::kMissing) << b.id;

  // An open box without its key cannot be opened.
  ExpectCode(e.OpenBox(kCtx, lost).error(), Code::kKeyMissing);

  secrets_->fail_get = true;  // the store's index cannot be read
  list = e.ListBoxes(kCtx);
  secrets_->fail_get = false;
  // A key store that cannot be read does not fail the list; it only makes the states unknown.
  // Calling them missing would be a claim nobody checked.
  ASSERT_TRUE(list.has_value());
  for (auto& b : *list) EXPECT_EQ(b.key, KeyState::kUnknown);
}

TEST_F(BoxesTest, BoxKeyForTheQueue) {
  Engine& e = SignedIn();
  std::string open = NewBox(), lost = NewBox(), shared = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, shared).has_value());
  ASSERT_FALSE(Keys()->Remove(kCtx, lost));

  // The key is returned to the caller but not cached, because the box has no jobs that would need
  // it again.
  auto key = BoxProbe::BoxKey(e, open);
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  EXPECT_EQ(key->size(), 32u);
  EXPECT_FALSE(EngineProbe::HoldsKey(e, open));  // no jobs: nothing cached

  // Three reasons give the same ErrBoxGone: no such box was made here, the key is lost, or the box
  // has been shared.
  for (const std::string& gone : {std::string(kBoxID), lost, shared}) {
    auto r = BoxProbe::BoxKey(e, gone);
    ASSERT_FALSE(r.has_value()) << gone;
    EXPECT_TRUE(errors::Is(r.error(), queue::ErrBoxGone)) << r.error().Text();
  }
  // A key store that fails for a moment is not the end of the box.
  secrets_->fail_get = true;
  auto r = BoxProbe::BoxKey(e, open);
  secrets_->fail_get = false;
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(errors::Is(r.error(), queue::ErrBoxGone));
  ExpectCode(r.error(), Code::kKeyStore);
  // Retryable, and not ErrBoxGone, so the caller can tell a passing failure from a box that is
  // finished.
  EXPECT_TRUE(core::AsError(r.error())->retryable());
  // A server that fails is not either.
  http_->Answer([](const http::Request&) -> std::optional<http::Response> {
    // Every request fails, so the engine cannot learn the state of the box. That must come out as
    // a server error and not as a box that is gone.
    return JSONResponse(503, R"({"error":{"code":"unavailable"}})");
  });
  r = BoxProbe::BoxKey(e, open);
  http_->Answer({});
  ASSERT_FALSE(r.has_value());
  ExpectCode(r.error(), Code::kServer);
}

TEST_F(BoxesTest, CleanupKeys) {
  Engine& e = SignedIn();
  std::string open = NewBox(), shared = ReadyBox(), revoked = NewBox();
  ASSERT_TRUE(e.Share(kCtx, shared).has_value());
  ASSERT_TRUE(e.Revoke(kCtx, revoked).has_value());
  ASSERT_FALSE(Keys()->Put(kCtx, revoked, Bytes(32, 1)));  // as if its deletion had failed
  // Keys of boxes the server does not list, written 61 and 59 minutes ago.
  const std::string old_key = "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f1", young_key = "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f2";
  ASSERT_FALSE(Keys()->Put(kCtx, old_key, Bytes(32, 2)));
  clock_.Advance(std::chrono::minutes(2));
  ASSERT_FALSE(Keys()->Put(kCtx, young_key, Bytes(32, 3)));
  // 2 + 59 minutes puts the first key at 61 minutes and the second at 59, on either side of an
  // hour.
  clock_.Advance(std::chrono::minutes(59));

  auto r = e.CleanupKeys(kCtx);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // These are the old unlisted key and the key of the revoked box. The key of the shared box is
  // kept and reported by name instead.
  EXPECT_EQ(r->removed, 2);
  EXPECT_EQ(r->failed, 0);
  EXPECT_EQ(r->shared_with_key, std::vector<std::string>{shared});
  EXPECT_TRUE(KeyStored(open));
  EXPECT_TRUE(KeyStored(shared));
  EXPECT_TRUE(KeyStored(young_key));
  EXPECT_FALSE(KeyStored(old_key));
  EXPECT_FALSE(KeyStored(revoked));

  // The young key is now 61 minutes old and due, but its deletion fails: it is counted as failed
  // and stays in the store.
  clock_.Advance(std::chrono::minutes(2));
  secrets_->fail_delete = true;
  r = e.CleanupKeys(kCtx);
  secrets_->fail_delete = false;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->removed, 0);
  EXPECT_EQ(r->failed, 1);
  EXPECT_TRUE(KeyStored(young_key));
}

// The cached key's bytes are zeroed before their memory goes back, when the
// account goes and when the engine closes.
TEST_F(BoxesTest, TheCacheZeroesTheKeysItLetsGo) {
  if (!FreeWatch::Available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  Engine& e = SignedIn();
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(403, R"({"error":{"code":"forbidden"}})");
    return std::nullopt;
  });
  struct Case {
    const char* name;
    std::function<Err()> let_go;
  };
  // The order matters: signing out leaves an engine that can sign in again for the next round,
  // while closing ends it.
  const std::vector<Case> cases = {
      {"sign-out", [&] { return e.SignOut(kCtx); }},
      {"close", [&] { return e.Close(kCtx); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sign-out of the round before has removed the account; in the first round it is still
    // there.
    if (!StatusNow().account) {
      ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
    }
    std::string box = NewBox();
    auto r = Add(box, {WriteFile(std::string(c.name) + ".txt", "a")});
    ASSERT_EQ(r.jobs.size(), 1u);
    // No run is left that could fetch the key again.
    ASSERT_TRUE(Eventually([&] {
      auto job = BoxProbe::Queue(e).Job(r.jobs[0].id);
      return job && job->state == core::JobState::kFailed;
    }));
    // Read from the cache so that the test knows which bytes to look for.
    Bytes cached = BoxProbe::CachedKey(e, box);
    ASSERT_EQ(cached.size(), 32u);
    std::string needle(AsText(cached));
    // This copy is wiped before the watch starts, so that freeing it cannot be taken for the
    // cache's own key.
    Wipe(cached);
    // Declared after needle and so destroyed before it: needle's own memory, which holds the key,
    // is freed when nobody watches any more.
    FreeWatch watch(needle);
    ASSERT_FALSE(c.let_go());
    // Shows that the key has really left the cache; a key still held there would not have been
    // freed, and the count below would prove nothing.
    EXPECT_FALSE(EngineProbe::HoldsKey(e, box));
    EXPECT_EQ(watch.Found(), 0) << "the cached key was freed without being zeroed";
  }
}

TEST_F(BoxesTest, SignedOutTheCacheIsEmptyAndOperationsRefuse) {
  Engine& e = SignedIn();
  std::string id = NewBox();
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(403, R"({"error":{"code":"forbidden"}})");
    return std::nullopt;
  });
  Add(id, {WriteFile("a.txt", "a")});
  // The failed registration leaves the job in the queue, so the key is still cached before the
  // sign-out.
  ASSERT_TRUE(EngineProbe::HoldsKey(e, id));
  ASSERT_FALSE(e.SignOut(kCtx));
  EXPECT_FALSE(EngineProbe::HoldsKey(e, id));
  ExpectCode(e.ListBoxes(kCtx).error(), Code::kNotSignedIn);
  ExpectCode(e.OpenBox(kCtx, id).error(), Code::kNotSignedIn);
  ExpectCode(e.CleanupKeys(kCtx).error(), Code::kNotSignedIn);
}

}  // namespace
}  // namespace kavelo::engine::enginetest

namespace kavelo::engine::enginetest {
namespace {

// What may happen while a worker's key read is on its way back from the
// key store: the cache must not keep a key that nothing will drop again.
struct KeyReadRace {
  // Also used as the name of the test case, where GoogleTest allows only letters, digits and
  // underscores.
  const char* name;
  std::function<void(Engine&, const std::string& job_id)> meanwhile;
};

class KeyCacheRaceTest : public BoxTest, public ::testing::WithParamInterface<KeyReadRace> {};

TEST_P(KeyCacheRaceTest, NoKeyIsCachedAfterItsReasonWentAway) {
  Engine& e = SignedIn();
  std::string box = NewBox();
  // The job fails at its registration and stays in the queue without
  // running again; with its key no longer cached, the next key read is the
  // one that may cache it.
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(403, R"({"error":{"code":"forbidden"}})");
    return std::nullopt;
  });
  auto r = Add(box, {WriteFile("a.txt", "a")});
  ASSERT_EQ(r.jobs.size(), 1u);
  // While the job can still run, a worker might read and cache the key at a moment this test does
  // not control.
  ASSERT_TRUE(Eventually([&] {
    auto job = BoxProbe::Queue(e).Job(r.jobs[0].id);
    return job && job->state == core::JobState::kFailed;
  }));
  BoxProbe::DropKey(e, box);
  ASSERT_FALSE(EngineProbe::HoldsKey(e, box));

  bool once = false;
  // The hook can also be called from the engine's worker threads; only the read made by this test
  // may start the race.
  const auto me = std::this_thread::get_id();
  key_read_.Set([&](const std::string& id) {
    // once also keeps the hook from starting again if meanwhile causes another key read on this
    // thread.
    if (id != box || once || std::this_thread::get_id() != me) return;
    once = true;
    GetParam().meanwhile(e, r.jobs[0].id);
  });
  auto key = BoxProbe::BoxKey(e, box);
  // The hook refers to local variables of this test, so it is cleared before they go.
  key_read_.Set({});
  // Without this the test would pass even if the hook never ran and nothing happened during the
  // read.
  ASSERT_TRUE(once);
  // The reader still gets its key although the reason to cache it went away; only the caching is
  // left out.
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  Wipe(*key);
  EXPECT_FALSE(EngineProbe::HoldsKey(e, box));
}

// In the first case no job is left whose removal would drop the key later; in the second the
// engine has already emptied its cache when the read returns.
INSTANTIATE_TEST_SUITE_P(
    Races, KeyCacheRaceTest,
    ::testing::Values(
        KeyReadRace{"TheLastJobLeaves",
                    [](Engine& e, const std::string& job_id) { ASSERT_TRUE(BoxProbe::Queue(e).Remove(job_id)); }},
        KeyReadRace{"TheEngineCloses", [](Engine& e, const std::string&) { ASSERT_FALSE(e.Close(kCtx)); }}),
    [](const ::testing::TestParamInfo<KeyReadRace>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavelo::engine::enginetest
