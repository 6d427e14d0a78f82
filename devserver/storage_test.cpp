// Storage: blocks and parts with their length checks and addresses,
// completion, a restart in the middle of an upload, fault injection, and the
// recipient's read-only endpoints and page.
#include <gtest/gtest.h>

#include <thread>

#include "devserver/server.h"
#include "devserver/test_client.h"
#include "devserver/wire.h"

namespace kavelo::devserver {
namespace {

using testing::Client;
using testing::NewTestID;
using testing::RandomBody;
using testing::Reply;

constexpr int64_t kFull = kSealedChunkSize;

std::string BlockURL(std::string tmpl, int64_t index) {
  std::string id = BlockID(index);
  id.replace(id.find('='), 1, "%3D");
  return tmpl.replace(tmpl.find("{blockId}"), 9, id);
}

std::vector<int64_t> Uploaded(const Reply& ticket) {
  return ticket.JSON()["uploadedChunks"].get<std::vector<int64_t>>();
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Opts()); }

  // The recipient's reads are tested here as storage serves them; the check
  // in front of them has tests of its own (check_test.cpp).
  Options Opts() {
    Options o = testing::TestOptions(dir_.path(), clock_);
    o.recipient_check = false;
    return o;
  }

  void Start(Options o) {
    ann_.reset();
    srv_.reset();
    auto s = Server::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
    ann_ = std::make_unique<Client>(srv_->Origin(), "dev:ann@example.org");
  }

  std::string NewBox() {
    std::string id = NewTestID();
    Reply r = ann_->Post("/api/v1/boxes", {{"id", id},
                                           {"recipientEmail", "rita@example.org"},
                                           {"expiresAt", FormatRFC3339(clock_.Now() + std::chrono::hours(48))}});
    EXPECT_EQ(r.status, 201) << r.body;
    return id;
  }

  Reply Register(const std::string& box, const std::string& file, int64_t chunks, int64_t cipher_size) {
    return ann_->Post("/api/v1/boxes/" + box + "/files", {{"fileId", file},
                                                          {"chunks", chunks},
                                                          {"cipherSize", cipher_size},
                                                          {"uploadModes", {"blocks", "parts"}}});
  }

  Reply Complete(const std::string& box, const std::string& file) {
    return ann_->PostEmpty("/api/v1/boxes/" + box + "/files/" + file + "/complete");
  }

  testing::TempDir dir_;
  testing::TestClock clock_;
  std::unique_ptr<Server> srv_;
  std::unique_ptr<Client> ann_;
};

TEST_F(StorageTest, BlocksAreCheckedAndCompletionNamesWhatIsMissing) {
  std::string box = NewBox(), file = NewTestID();
  // Three chunks: two full ones and a last one of 100 sealed bytes.
  Reply t = Register(box, file, 3, 2 * kFull + 100);
  ASSERT_EQ(t.status, 200) << t.body;
  json::Value ticket = t.JSON();
  EXPECT_EQ(ticket["upload"]["mode"], "blocks");
  EXPECT_TRUE(Uploaded(t).empty());
  ASSERT_TRUE(ParseRFC3339(ticket["expiresAt"].get<std::string>()));
  std::string tmpl = ticket["urlTemplate"];
  ASSERT_EQ(tmpl.find(srv_->Origin()), 0u);
  ASSERT_NE(tmpl.find("{blockId}"), std::string::npos);

  std::string c0 = RandomBody(kFull), c2 = RandomBody(100);
  struct Case {
    const char* what;
    std::string url;
    std::string body;
    int status;
  } refused[] = {
      {"a full chunk one byte short", BlockURL(tmpl, 0), RandomBody(kFull - 1), 400},
      {"a last chunk longer than a chunk", BlockURL(tmpl, 2), RandomBody(kFull + 1), 400},
      {"a last chunk shorter than its tag", BlockURL(tmpl, 2), RandomBody(15), 400},
      {"an index past the end", BlockURL(tmpl, 3), c2, 400},
      {"a block identifier of another form", BlockURL(tmpl, 0).replace(BlockURL(tmpl, 0).find("blockid=") + 8, 4, "abcd"),
       c0, 400},
      {"a guessed token", BlockURL(tmpl, 0).replace(BlockURL(tmpl, 0).find("sig=") + 4, 6, "AAAAAA"), c0, 403},
      {"no token", BlockURL(tmpl, 0).erase(BlockURL(tmpl, 0).find("sig="), 5), c0, 403},
  };
  for (const auto& c : refused) EXPECT_EQ(ann_->PutURL(c.url, c.body).status, c.status) << c.what;

  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 0), c0).status, 201);
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 2), c2).status, 201);
  Reply incomplete = Complete(box, file);
  EXPECT_EQ(incomplete.status, 409);
  EXPECT_EQ(incomplete.Code(), "incomplete");
  EXPECT_EQ(incomplete.JSON()["missing"], json::Value({1}));
  EXPECT_EQ(Uploaded(Register(box, file, 3, 2 * kFull + 100)), (std::vector<int64_t>{0, 2}));

  // The address of one file does not write another's chunks.
  std::string other = NewTestID();
  ASSERT_EQ(Register(box, other, 1, 100).status, 200);
  std::string foreign = BlockURL(tmpl, 0);
  foreign.replace(foreign.find(file), file.size(), other);
  EXPECT_EQ(ann_->PutURL(foreign, c2).status, 403);

  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 1), RandomBody(kFull)).status, 201);
  ASSERT_EQ(Complete(box, file).status, 200);
  EXPECT_EQ(Complete(box, file).status, 200);  // again: still fine
  // A completed file takes nothing more; a new ticket says so with an empty template.
  EXPECT_EQ(ann_->PutURL(BlockURL(tmpl, 1), RandomBody(kFull)).status, 403);
  Reply done = Register(box, file, 3, 2 * kFull + 100);
  EXPECT_EQ(done.JSON()["urlTemplate"], "");
  EXPECT_EQ(Uploaded(done), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(ann_->Get("/api/v1/boxes/" + box).JSON()["files"][0]["status"], "complete");

  // The same identifier with another size is a conflict.
  EXPECT_EQ(Register(box, file, 3, 2 * kFull + 101).Code(), "file_conflict");
}

TEST_F(StorageTest, RegistrationChecksSizesAndLimits) {
  Options o = Opts();
  o.max_file_bytes = 10 * 1024 * 1024;
  o.max_box_bytes = 15 * 1024 * 1024;
  Start(std::move(o));
  std::string box = NewBox();
  EXPECT_EQ(Register(box, NewTestID(), 2, 100).Code(), "invalid_size");
  EXPECT_EQ(Register(box, NewTestID(), 0, 0).Code(), "invalid_size");
  EXPECT_EQ(Register(box, "NOT-AN-ID", 1, 100).Code(), "invalid_id");
  int64_t ten_mib = 10 * 1024 * 1024;
  EXPECT_EQ(Register(box, NewTestID(), 3, ten_mib + 1 + 48).Code(), "limit_exceeded");
  ASSERT_EQ(Register(box, NewTestID(), 3, ten_mib + 48).status, 200);
  EXPECT_EQ(Register(box, NewTestID(), 2, 5 * 1024 * 1024 + 1 + 32).Code(), "limit_exceeded");
  EXPECT_EQ(Register(box, NewTestID(), 2, 5 * 1024 * 1024 + 32).status, 200);
}

TEST_F(StorageTest, LastChunkOfTheWrongLengthGivesSizeMismatch) {
  std::string box = NewBox(), file = NewTestID();
  std::string tmpl = Register(box, file, 1, 100).JSON()["urlTemplate"];
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 0), RandomBody(200)).status, 201);
  Reply r = Complete(box, file);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.Code(), "size_mismatch");
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 0), RandomBody(100)).status, 201);
  EXPECT_EQ(Complete(box, file).status, 200);
}

TEST_F(StorageTest, StorageAddressesExpireAsTheTicketSays) {
  std::string box = NewBox(), file = NewTestID();
  Reply t = Register(box, file, 1, 100);
  Time expires = *ParseRFC3339(t.JSON()["expiresAt"].get<std::string>());
  EXPECT_EQ(expires, clock_.Now() + std::chrono::hours(1));
  clock_.Advance(std::chrono::hours(1));
  EXPECT_EQ(ann_->PutURL(BlockURL(t.JSON()["urlTemplate"], 0), RandomBody(100)).status, 403);
  std::string fresh = Register(box, file, 1, 100).JSON()["urlTemplate"];
  EXPECT_EQ(ann_->PutURL(BlockURL(fresh, 0), RandomBody(100)).status, 201);
}

TEST_F(StorageTest, PartsModeHandsOutPartURLsAndTakesWholeParts) {
  Options o = Opts();
  o.upload_mode = UploadMode::kParts;
  o.blocks_per_part = 2;
  Start(std::move(o));
  std::string box = NewBox(), file = NewTestID();
  // Five chunks in three parts: [0,1] [2,3] [4].
  Reply t = Register(box, file, 5, 4 * kFull + 500);
  ASSERT_EQ(t.status, 200) << t.body;
  json::Value up = t.JSON()["upload"];
  EXPECT_EQ(up["mode"], "parts");
  EXPECT_EQ(up["blocksPerPart"], 2);
  EXPECT_EQ(up["parts"], 3);
  EXPECT_EQ(up["complete"], false);
  EXPECT_FALSE(t.JSON().contains("urlTemplate"));
  ASSERT_EQ(up["urls"].size(), 3u);
  std::string part0 = up["urls"][0]["url"], part2 = up["urls"][2]["url"];
  EXPECT_EQ(up["urls"][2]["part"], 2);

  EXPECT_EQ(ann_->PutURL(part0, RandomBody(kFull)).status, 400);          // one chunk of two
  EXPECT_EQ(ann_->PutURL(part0, RandomBody(2 * kFull + 1)).status, 400);  // too long
  EXPECT_EQ(ann_->PutURL(part2, RandomBody(15)).status, 400);
  std::string url2_for_0 = part2;  // part 2's token does not open part 0
  url2_for_0.replace(url2_for_0.find("/parts/2"), 8, "/parts/0");
  EXPECT_EQ(ann_->PutURL(url2_for_0, RandomBody(2 * kFull)).status, 403);

  ASSERT_EQ(ann_->PutURL(part0, RandomBody(2 * kFull)).status, 201);
  ASSERT_EQ(ann_->PutURL(part2, RandomBody(500)).status, 201);
  Reply again = Register(box, file, 5, 4 * kFull + 500);
  EXPECT_EQ(Uploaded(again), (std::vector<int64_t>{0, 1, 4}));
  ASSERT_EQ(again.JSON()["upload"]["urls"].size(), 1u);  // only the part still to send
  EXPECT_EQ(again.JSON()["upload"]["urls"][0]["part"], 1);
  EXPECT_EQ(Complete(box, file).JSON()["missing"], json::Value({2, 3}));

  std::string parts = "/api/v1/boxes/" + box + "/files/" + file + "/parts";
  std::vector<int64_t> too_many(65, 0);
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i] = static_cast<int64_t>(i % 3);
  EXPECT_EQ(ann_->Post(parts, {{"parts", too_many}}).Code(), "invalid_parts");
  EXPECT_EQ(ann_->Post(parts, {{"parts", json::Value::array()}}).Code(), "invalid_parts");
  EXPECT_EQ(ann_->Post(parts, {{"parts", {3}}}).Code(), "invalid_parts");
  Reply urls = ann_->Post(parts, {{"parts", {1, 1}}});
  ASSERT_EQ(urls.status, 200) << urls.body;
  ASSERT_EQ(urls.JSON()["urls"].size(), 1u);
  EXPECT_TRUE(ParseRFC3339(urls.JSON()["expiresAt"].get<std::string>()));
  ASSERT_EQ(ann_->PutURL(urls.JSON()["urls"][0]["url"], RandomBody(2 * kFull)).status, 201);

  ASSERT_EQ(Complete(box, file).status, 200);
  EXPECT_EQ(ann_->Post(parts, {{"parts", {1}}}).Code(), "upload_closed");
  Reply done = Register(box, file, 5, 4 * kFull + 500);
  EXPECT_EQ(done.JSON()["upload"]["complete"], true);
  EXPECT_TRUE(done.JSON()["upload"]["urls"].empty());
}

TEST_F(StorageTest, ARestartBetweenTwoChunksLosesNothing) {
  std::string box = NewBox(), file = NewTestID();
  std::string tmpl = Register(box, file, 2, kFull + 300).JSON()["urlTemplate"];
  std::string c0 = RandomBody(kFull), c1 = RandomBody(300);
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 0), c0).status, 201);

  int port = srv_->Port();
  Options o = Opts();
  o.port = port;
  Start(std::move(o));  // stops the first server, starts a new one on the same data
  ASSERT_EQ(srv_->Port(), port);

  Reply t = Register(box, file, 2, kFull + 300);
  EXPECT_EQ(Uploaded(t), (std::vector<int64_t>{0}));
  // The first ticket's address is still good: its grant was stored too.
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 1), c1).status, 201);
  ASSERT_EQ(Complete(box, file).status, 200);
  ASSERT_EQ(ann_->Put("/api/v1/boxes/" + box + "/manifest", testing::FakeManifest(), {{"If-None-Match", "*"}}).status,
            200);
  ASSERT_EQ(ann_->Post("/api/v1/boxes/" + box + "/share",
                       {{"manifestVersion", 1}, {"fileCount", 1}, {"recipients", {"rita@example.org"}}})
                .status,
            200);
  Client anyone(srv_->Origin(), "");
  EXPECT_EQ(anyone.Get("/recipient/v1/boxes/" + box + "/files/" + file + "/chunks/0").body, c0);
  EXPECT_EQ(anyone.Get("/recipient/v1/boxes/" + box + "/files/" + file + "/chunks/1").body, c1);
}

TEST_F(StorageTest, DeletingAFileTakesItsChunksAndAddresses) {
  std::string box = NewBox(), file = NewTestID();
  std::string tmpl = Register(box, file, 1, 100).JSON()["urlTemplate"];
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 0), RandomBody(100)).status, 201);
  ASSERT_EQ(ann_->Delete("/api/v1/boxes/" + box + "/files/" + file).status, 204);
  EXPECT_EQ(ann_->Delete("/api/v1/boxes/" + box + "/files/" + file).status, 404);
  EXPECT_EQ(ann_->PutURL(BlockURL(tmpl, 0), RandomBody(100)).status, 403);
  EXPECT_TRUE(Uploaded(Register(box, file, 1, 100)).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "blobs" / box / file / "00000000"));
}

// A client that retries as the upload queue does: after a wait on 503, with a
// fresh ticket on 403, and again after a dropped connection.
TEST_F(StorageTest, FaultInjectionStillLetsARetryingClientFinish) {
  Options o = Opts();
  o.faults.refuse_503 = 0.1;
  o.faults.refuse_403 = 0.05;
  o.faults.drop = 0.05;
  o.faults.delay = 0.1;
  o.faults.delay_for = std::chrono::milliseconds(5);
  o.faults.retry_after_seconds = 0;
  o.faults.seed = 1;
  Start(std::move(o));
  std::string box = NewBox();
  std::map<int, int> seen;
  for (int n = 0; n < 8; ++n) {
    std::string file = NewTestID();
    int64_t chunks = 3;
    int64_t cipher = 2 * kFull + 1000;
    std::string tmpl = Register(box, file, chunks, cipher).JSON()["urlTemplate"];
    for (int64_t i = 0; i < chunks; ++i) {
      std::string body = RandomBody(i + 1 < chunks ? kFull : 1000);
      for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 30) << "no progress";
        Reply r = ann_->PutURL(BlockURL(tmpl, i), body);
        seen[r.status]++;
        if (r.status == 201) break;
        if (r.status == 503) {
          EXPECT_EQ(r.Header("Retry-After"), "0");
        }
        if (r.status == 403) tmpl = Register(box, file, chunks, cipher).JSON()["urlTemplate"];
      }
    }
    ASSERT_EQ(Complete(box, file).status, 200);
  }
  EXPECT_GT(seen[503], 0);
  EXPECT_GT(seen[403], 0);
  EXPECT_GT(seen[0], 0);  // dropped
}

TEST_F(StorageTest, FaultDecisionsRepeatWithTheSameSeed) {
  Faults f;
  f.refuse_503 = 0.3;
  f.refuse_403 = 0.2;
  f.seed = 7;
  std::vector<int> a, b;
  for (auto* out : {&a, &b}) {
    Options o = Opts();
    o.faults = f;
    Start(std::move(o));
    std::string box = NewBox(), file = NewTestID();
    std::string tmpl = Register(box, file, 1, 100).JSON()["urlTemplate"];
    for (int i = 0; i < 20; ++i) out->push_back(ann_->PutURL(BlockURL(tmpl, 0), RandomBody(100)).status);
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(std::count(a.begin(), a.end(), 201), 20);
}

TEST_F(StorageTest, RecipientEndpointsServeOnlySharedBoxesBeforeExpiry) {
  std::string box = NewBox(), file = NewTestID();
  std::string tmpl = Register(box, file, 1, 116).JSON()["urlTemplate"];
  std::string chunk = RandomBody(116);
  ASSERT_EQ(ann_->PutURL(BlockURL(tmpl, 0), chunk).status, 201);
  ASSERT_EQ(Complete(box, file).status, 200);
  std::string manifest = testing::FakeManifest(300);
  ASSERT_EQ(ann_->Put("/api/v1/boxes/" + box + "/manifest", manifest, {{"If-None-Match", "*"}}).status, 200);
  Client anyone(srv_->Origin(), "");
  std::string base = "/recipient/v1/boxes/" + box;
  EXPECT_EQ(anyone.Get(base).status, 404);  // not shared yet
  EXPECT_EQ(anyone.Get(base + "/manifest").status, 404);

  ASSERT_EQ(ann_->Post("/api/v1/boxes/" + box + "/share",
                       {{"manifestVersion", 1}, {"fileCount", 1}, {"recipients", {"rita@example.org"}}})
                .status,
            200);
  Reply info = anyone.Get(base);
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.JSON()["files"][0]["fileId"], file);
  EXPECT_EQ(info.JSON()["files"][0]["cipherSize"], 116);
  EXPECT_EQ(anyone.Get(base + "/manifest").body, manifest);
  EXPECT_EQ(anyone.Get(base + "/files/" + file + "/chunks/0").body, chunk);
  EXPECT_EQ(anyone.Get(base + "/files/" + file + "/chunks/1").status, 404);
  EXPECT_EQ(anyone.Get(base + "/files/" + NewTestID() + "/chunks/0").status, 404);

  clock_.Advance(std::chrono::hours(48));
  EXPECT_EQ(anyone.Get(base).status, 410);
  EXPECT_EQ(anyone.Get(base).Code(), "expired");
  EXPECT_EQ(anyone.Get(base + "/files/" + file + "/chunks/0").status, 410);
}

TEST_F(StorageTest, RecipientPageIsServedUnderAStrictPolicy) {
  Client anyone(srv_->Origin(), "");
  Reply page = anyone.Get("/d/" + NewTestID());
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Content-Security-Policy"),
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
            "worker-src 'self'; frame-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page.body.find("/recipient/download.js"), std::string::npos);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find("style="), std::string::npos);
  EXPECT_EQ(anyone.Get("/recipient/download.js").Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(anyone.Get("/recipient/boxcrypto.js").status, 200);
  EXPECT_EQ(anyone.Get("/recipient/check.js").Header("Content-Type"), "text/javascript; charset=utf-8");
  // The download worker runs under the same policy as the page.
  Reply worker = anyone.Get("/recipient/sw.js");
  EXPECT_EQ(worker.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(worker.Header("Content-Security-Policy"), page.Header("Content-Security-Policy"));
  // A download address the worker did not take up leaves the page where it is.
  EXPECT_EQ(anyone.Get("/recipient/dl/" + NewTestID()).status, 204);
  EXPECT_EQ(anyone.Get("/recipient/style.css").Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(anyone.Get("/d/not-a-box").status, 404);
}

}  // namespace
}  // namespace kavelo::devserver

namespace kavelo::devserver {
namespace {
TEST_F(StorageTest, DropFaultCutsTheConnection) {
  Options o = Opts();
  o.faults.drop = 1;
  Start(std::move(o));
  std::string box = NewBox(), file = NewTestID();
  std::string tmpl = Register(box, file, 1, 100).JSON()["urlTemplate"];
  EXPECT_EQ(ann_->PutURL(BlockURL(tmpl, 0), RandomBody(100)).status, 0);
  EXPECT_TRUE(Uploaded(Register(box, file, 1, 100)).empty());
}
}  // namespace
}  // namespace kavelo::devserver
