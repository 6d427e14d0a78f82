/*
 * Tests the two KeyStore implementations: the OneDrive one over HTTP against the fake Graph and
 * SharePoint, and the development one over an in-memory secret store. Calls go through the
 * KeyStore interface, while stored texts are also read or planted directly behind it, so a fault
 * that Put and Get share would still show. For OneDrive the request log matters as much as the
 * result, since it proves what was sent, repeated or refused beforehand. For the secret store the
 * tests also follow the index that List relies on, which is kept apart from the keys.
 */
#include "graph/keystore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "crypto/errors.h"
#include "crypto/keys.h"
#include "graph/graph_fixture.h"
#include "secret/secret.h"

namespace kavelo::graph {
namespace {

using namespace std::chrono_literals;

std::string ID() { return NewID().value(); }

// Use a fill other than 0 for a usable key: 32 zero bytes are refused as invalid, which two tests
// rely on.
Bytes Key(uint8_t fill) { return Bytes(32, fill); }

// Gives null when the chain holds no graph::Error, so tests assert the pointer before reading kind
// or status.
const Error* AsGraph(const Err& e) { return errors::As<Error>(e); }

// The store's initializer uses fakes.hc, so fakes must be declared first. FastTuning(3) sets the
// three attempts that the retry test counts.
class OneDriveTest : public ::testing::Test {
 protected:
  GraphFakes fakes;
  std::shared_ptr<KeyStore> store = NewKeyStore(
      [](const Context&) -> Result<std::string> { return std::string("graph-tok"); }, fakes.hc, FastTuning(3));
  Context ctx = Context::Background();
};

TEST_F(OneDriveTest, PutGetListRemove) {
  std::string a = ID(), b = ID();
  ASSERT_FALSE(store->Put(ctx, a, Key(1)));
  ASSERT_FALSE(store->Put(ctx, b, Key(2)));
  EXPECT_EQ(fakes.graph->File(a + ".key"), kavelocrypto::EncodeKey(Key(1)));
  EXPECT_EQ(fakes.graph->Log()[0], "PUT /v1.0/me/drive/special/approot:/boxes/" + a + ".key:/content");

  auto got = store->Get(ctx, b);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, Key(2));

  auto list = store->List(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> ids;
  for (const auto& k : *list) {
    ids.push_back(k.box_id);
    EXPECT_EQ(k.modified, ParseRFC3339("2026-01-01T08:05:00Z").value());
  }
  std::vector<std::string> want{a, b};
  // List gives its keys in order of id, not of storing; the ids are random, so the expected list
  // has to be sorted too.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  ASSERT_FALSE(store->Remove(ctx, a));
  EXPECT_FALSE(fakes.graph->File(a + ".key"));
  EXPECT_EQ(store->Get(ctx, a).error(), ErrNoKey);
}

// What Graph is asked, exactly: Graph answers a wrong query or content type
// too (with more members, or a file typed otherwise), so only the requests
// show it.
TEST_F(OneDriveTest, SendsTheQueriesAndContentTypeGraphExpects) {
  const std::string boxes = "/v1.0/me/drive/special/approot:/boxes";
  std::string id = ID();
  ASSERT_FALSE(store->Put(ctx, id, Key(3)));
  EXPECT_EQ(fakes.graph->FileContentType(id + ".key"), "text/plain");
  ASSERT_TRUE(store->Get(ctx, id));
  ASSERT_TRUE(store->List(ctx));
  ASSERT_FALSE(store->Remove(ctx, id));
  EXPECT_EQ(fakes.graph->Log(), (std::vector<std::string>{
                                    "PUT " + boxes + "/" + id + ".key:/content",
                                    "GET " + boxes + "/" + id + ".key?select=id,@microsoft.graph.downloadUrl",
                                    "GET " + boxes + ":/children?$select=name,lastModifiedDateTime&$top=200",
                                    "DELETE " + boxes + "/" + id + ".key",
                                }));
}

TEST_F(OneDriveTest, RefusesBadInputBeforeStorage) {
  std::string upper = ID();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(store->Put(ctx, upper, Key(1)), ErrInvalidBoxID);
  EXPECT_EQ(store->Get(ctx, upper).error(), ErrInvalidBoxID);
  EXPECT_EQ(store->Remove(ctx, "../x"), ErrInvalidBoxID);
  EXPECT_EQ(store->Put(ctx, ID(), Bytes(31, 1)), kavelocrypto::ErrInvalidKey);
  EXPECT_EQ(store->Put(ctx, ID(), Bytes(32, 0)), kavelocrypto::ErrInvalidKey);
  // The empty log proves that ids and keys are checked before a request is made. The bad keys are
  // one byte short and all zeros.
  EXPECT_TRUE(fakes.graph->Log().empty());
}

TEST_F(OneDriveTest, StoredTexts) {
  std::string id = ID();
  // A line ending after the key, as a text editor may add, doesn't make it unreadable.
  fakes.graph->PutFile(id + ".key", kavelocrypto::EncodeKey(Key(7)) + "\r\n");
  EXPECT_EQ(store->Get(ctx, id).value(), Key(7));
  fakes.graph->PutFile(id + ".key", "geen sleutel");
  EXPECT_EQ(store->Get(ctx, id).error(), ErrKeyUnreadable);
  // The "x" comes after 300 spaces and so lies past byte 256 whatever the key text's length. What
  // is read is the key and trailing spaces, which are ignored.
  fakes.graph->PutFile(id + ".key", kavelocrypto::EncodeKey(Key(7)) + std::string(300, ' ') + "x");
  EXPECT_EQ(store->Get(ctx, id).value(), Key(7));  // only the first 256 bytes are read
}

TEST_F(OneDriveTest, DownloadAddressMustBeOnSharePoint) {
  std::string id = ID();
  fakes.graph->Intercept([](const httplib::Request& req, httplib::Response& res) {
    // Replaces just the description of the key file. Its download address names Graph's own host,
    // which is not accepted as storage, and the count of 0 below shows that it was never
    // requested.
    if (!req.path.ends_with(".key")) return false;
    res.set_content(R"({"id":"x","@microsoft.graph.downloadUrl":"https://graph.microsoft.com/elders"})",
                    "application/json");
    return true;
  });
  auto got = store->Get(ctx, id);
  ASSERT_TRUE(AsGraph(got.error()));
  EXPECT_EQ(AsGraph(got.error())->kind(), KindUnexpected);
  EXPECT_EQ(AsGraph(got.error())->status(), 200);
  EXPECT_EQ(fakes.graph->Count("GET", "/elders"), 0);
}

TEST_F(OneDriveTest, GetRetriesOnlyTransientFailures) {
  std::string id = ID();
  std::atomic<int> seen{0};
  // The handler holds this by reference, so assigning a new status changes the replies without
  // installing another handler.
  int status = 503;
  fakes.graph->Intercept([&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.status = status;
    return true;
  });
  auto got = store->Get(ctx, id);
  EXPECT_EQ(KindOf(got.error()), KindTransient);
  EXPECT_EQ(seen.load(), 3);

  seen = 0;
  status = 404;
  EXPECT_EQ(store->Get(ctx, id).error(), ErrNoKey);
  EXPECT_EQ(seen.load(), 1);

  seen = 0;
  status = 403;
  EXPECT_EQ(KindOf(store->Get(ctx, id).error()), KindForbidden);
  EXPECT_EQ(seen.load(), 1);

  // A storage host that is busy once, then answers.
  fakes.graph->Intercept(nullptr);
  fakes.graph->PutFile(id + ".key", kavelocrypto::EncodeKey(Key(3)));
  std::atomic<int> downloads{0};
  fakes.sharepoint->Intercept([&](const httplib::Request&, httplib::Response& res) {
    if (++downloads > 1) return false;
    res.status = 502;
    return true;
  });
  EXPECT_EQ(store->Get(ctx, id).value(), Key(3));
  EXPECT_EQ(downloads.load(), 2);
}

// A 404 means the key is already absent, which is what Remove wants. A 410 has the same kind,
// KindNotFound, yet is reported, so Remove can't decide by kind alone.
TEST_F(OneDriveTest, RemoveOfAMissingKeySucceedsButGoneFails) {
  EXPECT_FALSE(store->Remove(ctx, ID()));
  fakes.graph->Intercept([](const httplib::Request&, httplib::Response& res) {
    res.status = 410;
    return true;
  });
  Err e = store->Remove(ctx, ID());
  ASSERT_TRUE(AsGraph(e));
  EXPECT_EQ(AsGraph(e)->status(), 410);
  EXPECT_EQ(AsGraph(e)->kind(), KindNotFound);
}

TEST_F(OneDriveTest, ListPagesAndSkipsOtherFiles) {
  auto none = store->List(ctx);
  ASSERT_TRUE(none);  // no boxes folder yet
  EXPECT_TRUE(none->empty());

  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(ID());
    fakes.graph->PutFile(ids.back() + ".key", kavelocrypto::EncodeKey(Key(9)), "kapot");
  }
  // Three names that List must skip: an id in upper case, a file that is no key, and one with more
  // after ".key".
  std::string upper = ID();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  fakes.graph->PutFile(upper + ".key", "x");
  fakes.graph->PutFile("notities.txt", "x");
  fakes.graph->PutFile(ID() + ".key.bak", "x");
  fakes.graph->SetPageSize(2);
  fakes.graph->ClearLog();
  std::sort(ids.begin(), ids.end());

  auto list = store->List(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> got;
  for (const auto& k : *list) {
    got.push_back(k.box_id);
    EXPECT_EQ(k.modified, Time{});  // "kapot" is no time
  }
  EXPECT_EQ(got, ids);
  // Five keys and three other files make eight entries; at two a page that is four requests.
  // Skipped files still take up room on a page.
  EXPECT_EQ(fakes.graph->Count("GET", "/v1.0/me/drive/special/approot:/boxes:/children"), 4);

  // A next page on another host ends the listing there.
  fakes.graph->SetNextLinkHost("https://graph.microsoft.com.evil.example");
  list = store->List(ctx);
  ASSERT_TRUE(list);
  EXPECT_LE(list->size(), 2u);
}

// At one file a page, 60 files would need 60 requests. The list is cut at 50 and still counts as a
// success, so a caller gets no sign that keys are left out.
TEST_F(OneDriveTest, ListStopsAfterFiftyPages) {
  for (int i = 0; i < 60; ++i) fakes.graph->PutFile(ID() + ".key", "x");
  fakes.graph->SetPageSize(1);
  auto list = store->List(ctx);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 50u);
}

TEST_F(OneDriveTest, ListFailures) {
  std::string body;
  int status = 200;
  fakes.graph->Intercept([&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
    return true;
  });
  // A reply of the wrong shape fails the whole listing. In the last case a name that is a number
  // is an error, whereas a text that is no key name is skipped.
  for (auto [s, b, kind] : {std::tuple{503, "{}", KindTransient}, std::tuple{200, "[]", KindUnexpected},
                            std::tuple{200, R"({"value":{"name":"x"}})", KindUnexpected},
                            std::tuple{200, R"({"value":[{"name":3}]})", KindUnexpected}}) {
    status = s;
    body = b;
    auto list = store->List(ctx);
    EXPECT_EQ(KindOf(list.error()), kind) << b;
  }
  fakes.graph->ClearLog();
  status = 503;
  EXPECT_FALSE(store->List(ctx));
  EXPECT_EQ(fakes.graph->Log().size(), 1u);  // no retry
}

// A secret store whose every operation can be made to fail.
class FlakyStore : public secret::Store {
 public:
  std::unique_ptr<secret::Store> inner = secret::NewMemory();
  // While empty, calls go through to inner. Tests use inner directly to plant or read values,
  // which this error doesn't affect.
  Err fail;
  int sets = 0;
  Err Delete(const Context& c, std::string_view n) override { return fail ? fail : inner->Delete(c, n); }
  Result<Bytes> Get(const Context& c, std::string_view n) override {
    if (fail) return fail;
    return inner->Get(c, n);
  }
  Err Set(const Context& c, std::string_view n, ByteView v) override {
    // Counted before the failure check, so refused writes are included.
    ++sets;
    return fail ? fail : inner->Set(c, n, v);
  }
};

class SecretKeysTest : public ::testing::Test {
 protected:
  std::shared_ptr<FlakyStore> secrets = std::make_shared<FlakyStore>();
  // The 750 milliseconds are there to show that the index keeps whole seconds. The store's clock
  // reads this member on each call, so a test can move time by changing it.
  Time now = ParseRFC3339("2026-01-01T08:05:00.750Z").value();
  std::shared_ptr<KeyStore> store = NewSecretKeyStore(secrets, "localhost:8080", [this] { return now; });
  Context ctx = Context::Background();

  // The index is one secret per host, named "devkeys"; each key has its own under "devkey/" and
  // the box id. A failed read gives an empty text here.
  std::string Index() {
    auto v = secrets->inner->Get(ctx, "localhost:8080/devkeys");
    return v ? std::string(AsText(*v)) : "";
  }
};

TEST_F(SecretKeysTest, KeysAndTheirIndex) {
  // Fixed ids, with b sorting before a although it is stored an hour later. Index and list must
  // therefore follow the id and not the time.
  std::string a = "ffffffff-0000-4000-8000-000000000000", b = "00000000-0000-4000-8000-000000000000";
  ASSERT_FALSE(store->Put(ctx, a, Key(1)));
  now += 1h;
  ASSERT_FALSE(store->Put(ctx, b, Key(2)));
  EXPECT_EQ(AsText(secrets->inner->Get(ctx, "localhost:8080/devkey/" + a).value()), kavelocrypto::EncodeKey(Key(1)));
  EXPECT_EQ(Index(), R"({")" + b + R"(":"2026-01-01T09:05:00Z",")" + a + R"(":"2026-01-01T08:05:00Z"})");

  auto list = store->List(ctx).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].box_id, b);
  EXPECT_EQ(list[1].box_id, a);
  EXPECT_EQ(list[1].modified, ParseRFC3339("2026-01-01T08:05:00Z").value());
  EXPECT_EQ(store->Get(ctx, a).value(), Key(1));

  ASSERT_FALSE(store->Remove(ctx, a));
  EXPECT_EQ(store->Get(ctx, a).error(), ErrNoKey);
  EXPECT_EQ(store->List(ctx).value().size(), 1u);
}

TEST_F(SecretKeysTest, RemoveWithoutAnIndexEntryLeavesTheIndex) {
  std::string a = ID();
  ASSERT_FALSE(store->Put(ctx, a, Key(1)));
  int sets = secrets->sets;
  ASSERT_FALSE(store->Remove(ctx, ID()));
  // Neither a key nor the index was written: without an entry to take out, the index is not stored
  // again.
  EXPECT_EQ(secrets->sets, sets);
}

TEST_F(SecretKeysTest, DamagedIndexReadsAsEmpty) {
  std::string a = ID();
  ASSERT_FALSE(store->Put(ctx, a, Key(1)));
  // In turn: no JSON, JSON that is no object, a value that is no text, and a text that is no time.
  // List succeeds with nothing for each of them, while Get doesn't depend on the index.
  for (const char* damaged : {"niet json", "[1]", R"({"x":1})", R"({"x":"gisteren"})"}) {
    ASSERT_FALSE(secrets->inner->Set(ctx, "localhost:8080/devkeys", AsBytes(damaged)));
    EXPECT_TRUE(store->List(ctx).value().empty()) << damaged;
    EXPECT_EQ(store->Get(ctx, a).value(), Key(1));  // the key's own secret still reads
  }
  // The time is valid but the name is no box id, so the entry is left out.
  ASSERT_FALSE(secrets->inner->Set(ctx, "localhost:8080/devkeys", AsBytes(R"({"niet-een-id":"2026-01-01T08:05:00Z"})")));
  EXPECT_TRUE(store->List(ctx).value().empty());
}

TEST_F(SecretKeysTest, Errors) {
  std::string a = ID();
  EXPECT_EQ(store->Put(ctx, "x", Key(1)), ErrInvalidBoxID);
  EXPECT_EQ(store->Put(ctx, a, Key(0)), kavelocrypto::ErrInvalidKey);
  ASSERT_FALSE(secrets->inner->Set(ctx, "localhost:8080/devkey/" + a, AsBytes("kapot")));
  EXPECT_EQ(store->Get(ctx, a).error(), ErrKeyUnreadable);
  // Set last, because from here on every operation of the secret store fails. The store's own
  // error must come back as it is, not turned into ErrNoKey or an empty list.
  secrets->fail = errors::New("secret: sleutelbos dicht");
  EXPECT_EQ(store->Get(ctx, a).error(), secrets->fail);
  EXPECT_EQ(store->Put(ctx, a, Key(1)), secrets->fail);
  EXPECT_EQ(store->List(ctx).error(), secrets->fail);
}

}  // namespace
}  // namespace kavelo::graph
