// Boxes on a server in Entra mode, with the box keys in the fake OneDrive,
// the share mail through the fake Graph and SharePoint items as upload
// sources read from the fake SharePoint host.
#include "engine/box_fixture.h"
#include "graph/error.h"
#include "testing/ms_graph.h"
#include "testing/ms_sharepoint.h"
#include "vidiror/encode.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;
using core::RejectReason;

constexpr const char* kDrive = "b!drive1";

// Both fakes live here next to the engine, and the order matters: the fake Graph is given a raw
// pointer to the fake SharePoint host, so the host has to exist first and go last. The helpers are
// building blocks for the tests: sign in, turn chosen item requests into failures, turn item ids
// into an offer, and keep uploads from completing.
class EntraBoxTest : public BoxTest {
 protected:
  // The base fixture comes down first, while both fakes still exist. After that the fake Graph
  // goes before the SharePoint host, because it was started with a pointer to that host.
  void TearDown() override {
    BoxTest::TearDown();
    graph_.reset();
    sp_.reset();
  }

  // Call this before any other helper, since they use the fakes, the client and the engine it sets
  // up. A failed sign-in is reported with EXPECT rather than ASSERT, because an ASSERT can only
  // return from a void function; the test then carries on with an engine that is not signed in.
  Engine& EntraSignedIn() {
    StartServer(true);
    sp_ = testing::FakeSharePoint::MustStart();
    graph_ = testing::FakeGraph::MustStart(sp_.get());
    Options o = BaseOptions();
    // The wrapper sits around a real curl client that is built for all three local servers.
    // Requests therefore travel over HTTP unless a test has the wrapper answer them itself, as
    // HoldUploads does.
    http_ = std::make_shared<InterceptHTTP>(
        http::NewCurlClient(testing::ClientOptions({&identity_->server(), &graph_->server(), &sp_->server()})));
    o.http = http_;
    Engine& e = StartEngine(o);
    Err err = e.SignIn(kCtx);
    EXPECT_FALSE(err) << err.Text();
    return e;
  }

  // Graph answers status for item requests whose path contains part.
  void FailItems(const std::string& part, int status) {
    // Returning false leaves the request to the fake's normal handling. A later call takes the
    // place of the earlier one: DescriptionFailures goes from failing every item to failing only
    // item2 and then expects item1 to succeed again.
    graph_->Intercept([part, status](const httplib::Request& req, httplib::Response& res) {
      // Both strings must occur in the path, so a part such as "item2" cannot match a request
      // outside "/items/". Passing "/items/" itself as the part fails the requests for all items.
      if (req.path.find("/items/") == std::string::npos || req.path.find(part) == std::string::npos) return false;
      res.status = status;
      res.set_header("Retry-After", "0");  // busy answers are retried at once
      res.set_content(R"({"error":{"code":"x","message":"x"}})", "application/json");
      return true;
    });
  }

  // Goes through the encoded link and OfferURL, as an offer from outside would, instead of
  // building an Offer by hand. On failure the test is marked failed and an empty Offer comes back,
  // so that the caller can continue without reading a missing value.
  core::Offer OfferItems(const std::vector<std::string>& ids) {
    auto link = vidiror::encodeLink({kDrive, ids});
    EXPECT_TRUE(link.has_value());
    auto o = engine_->OfferURL(kCtx, link.value_or(""));
    EXPECT_TRUE(o.has_value()) << o.error().Text();
    return o.value_or(core::Offer{});
  }

  // Answers the POST that registers a file with 503 before it reaches the server, so a job stays
  // in the queue where a test can inspect it. Other requests return nullopt here and go on to the
  // real client.
  void HoldUploads() {
    http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
      if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(503, R"({"error":{"code":"unavailable"}})");
      return std::nullopt;
    });
  }

  // Declared before graph_, so that even without TearDown the reverse order of member destruction
  // would release the fake Graph first.
  std::unique_ptr<testing::FakeSharePoint> sp_;
  std::unique_ptr<testing::FakeGraph> graph_;
};

TEST_F(EntraBoxTest, MailGoesOnlyToTheAddressTheWindowShows) {
  Engine& e = EntraSignedIn();
  std::string box = ReadyBox();
  EXPECT_TRUE(graph_->File(box + ".key").has_value());  // the key lives in OneDrive
  ASSERT_TRUE(e.Share(kCtx, box).has_value());

  // The address passed in is the one the window shows. When it differs from the recipient the
  // server names, the call has to stop before mailing and leave the box unconfirmed, which the
  // next two checks establish.
  ExpectCode(e.SendShareMail(kCtx, box, "eve@example.org"), Code::kRecipientChanged,
             "De server noemt nu een ander adres voor de ontvanger dan dit venster toont. Er is niets gemaild. Sluit "
             "dit venster, controleer het pakket en neem bij twijfel contact op met je beheerder.");
  EXPECT_TRUE(graph_->Mails().empty());
  EXPECT_FALSE(BoxProbe::Confirmed(e, box));

  // Surrounding spaces and letter case do not count as a different address. An Err is true when
  // something failed, so ASSERT_FALSE means that the call succeeded.
  ASSERT_FALSE(e.SendShareMail(kCtx, box, " RITA@example.org "));
  auto mails = graph_->Mails();
  ASSERT_EQ(mails.size(), 1u);
  auto link = e.ShareLink(kCtx, box);
  ASSERT_TRUE(link.has_value());
  EXPECT_NE(mails[0].body.find(*link), std::string::npos);
  EXPECT_NE(mails[0].body.find("rita@example.org"), std::string::npos);
  EXPECT_TRUE(BoxProbe::Confirmed(e, box));

  // Finishing the share takes the key out of OneDrive; the check at the top of the test showed
  // that it was there before.
  ASSERT_FALSE(e.FinishShare(kCtx, box, false));
  EXPECT_FALSE(graph_->File(box + ".key").has_value());
}

TEST_F(EntraBoxTest, FailedMails) {
  Engine& e = EntraSignedIn();
  std::string box = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  int status = 500;
  // The status is captured by reference, so the assignment further down changes the answer without
  // a second Intercept call. The variable must outlive the requests made in this test.
  graph_->Intercept([&status](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/v1.0/me/sendMail") return false;
    res.status = status;
    res.set_content(R"({"error":{"code":"x","message":"x"}})", "application/json");
    return true;
  });
  Err err = e.SendShareMail(kCtx, box, "rita@example.org");
  ExpectCode(err, Code::kMailFailed, "De mail kon niet worden verstuurd. Probeer het opnieuw of kopieer de link.");
  EXPECT_TRUE(core::AsError(err)->retryable());
  // Unlike the 500, which is a retryable mail failure, a 401 means that the sign-in no longer
  // suffices: it gets its own code, and the Graph state in the status changes with it. The box
  // stays unconfirmed in both cases.
  status = 401;
  ExpectCode(e.SendShareMail(kCtx, box, "rita@example.org"), Code::kGraphInteraction,
             "Microsoft vraagt je opnieuw aan te melden voor OneDrive en mail.");
  EXPECT_EQ(StatusNow().graph, core::GraphState::kInteraction);
  EXPECT_FALSE(BoxProbe::Confirmed(e, box));
}

TEST_F(EntraBoxTest, AKeyStoreThatIsBusyIsNotTheEndOfTheBox) {
  Engine& e = EntraSignedIn();
  std::string box = NewBox();
  graph_->Intercept([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("approot:/boxes/") == std::string::npos) return false;
    res.status = 503;
    res.set_header("Retry-After", "0");
    res.set_content(R"({"error":{"code":"x","message":"x"}})", "application/json");
    return true;
  });
  auto r = BoxProbe::BoxKey(e, box);
  ASSERT_FALSE(r.has_value());
  // A 503 says nothing about whether the key exists. If it were reported as ErrBoxGone, a passing
  // outage would look like a deleted box; it has to come back as a retryable key store error.
  EXPECT_FALSE(errors::Is(r.error(), queue::ErrBoxGone));
  ExpectCode(r.error(), Code::kKeyStore);
  EXPECT_TRUE(core::AsError(r.error())->retryable());
}

TEST_F(EntraBoxTest, SharePointItemsAreDescribedAndUploaded) {
  Engine& e = EntraSignedIn();
  graph_->PutItem(kDrive, "item1", {.name = "plan.pdf", .content = "het plan", .ctag = "c1", .mime = "application/pdf"});
  graph_->PutItem(kDrive, "item2", {.name = "map", .folder = true});
  std::string box = NewBox();
  // item3 was never put in the fake drive, so the offer mixes a usable file, a folder and an
  // unknown id. One bad item must not block the others.
  core::Offer offer = OfferItems({"item1", "item2", "item3"});
  auto r = e.AcceptOffer(kCtx, offer.id, box);  // described first
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(StatusNow().files, core::FilesState::kGranted);
  EXPECT_EQ(r->added, 1);
  ASSERT_EQ(r->skipped.size(), 2u);
  // Skipped items keep the order of the offer: the folder item2 comes before the missing item3.
  EXPECT_EQ(r->skipped[0].name + ":" + r->skipped[0].reason, "map:folder");
  EXPECT_EQ(r->skipped[1].reason, "not_found");
  ASSERT_EQ(r->jobs.size(), 1u);
  EXPECT_EQ(r->jobs[0].source, "sharepoint");
  ASSERT_EQ(WaitGone(r->jobs[0].id), std::optional<bool>(true));
  auto d = e.OpenBox(kCtx, box);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].name, "plan.pdf");
  // "het plan" is 8 bytes, so the listed size is that of the content read from SharePoint.
  EXPECT_EQ(d->files[0].size, 8);
  EXPECT_EQ(d->files[0].source, "sharepoint");
  EXPECT_EQ(d->files[0].state, core::FileState::kComplete);
  EXPECT_TRUE(d->ready_to_share);
}

TEST_F(EntraBoxTest, DescriptionFailures) {
  Engine& e = EntraSignedIn();
  graph_->PutItem(kDrive, "item1", {.name = "a.txt", .content = "a", .ctag = "c1"});
  graph_->PutItem(kDrive, "item2", {.name = "b.txt", .content = "b", .ctag = "c1"});
  core::Offer offer = OfferItems({"item1", "item2"});

  // A 401 for a single item fails the whole description, because it concerns the consent for all
  // files; the status moves to kConsent as well.
  FailItems("item2", 401);
  ExpectCode(e.DescribeOffer(kCtx, offer.id).error(), Code::kFilesConsent,
             "Microsoft weigert de toegang tot de SharePoint-bestanden. Geef opnieuw toestemming.");
  EXPECT_EQ(StatusNow().files, core::FilesState::kConsent);

  FailItems("/items/", 503);
  auto r = e.DescribeOffer(kCtx, offer.id);
  ASSERT_FALSE(r.has_value());
  ExpectCode(r.error(), Code::kOffline,
             "Microsoft 365 is nu niet bereikbaar of te druk. Probeer het over een paar minuten opnieuw.");
  EXPECT_TRUE(core::AsError(r.error())->retryable());
  // A failed description leaves the offer in place and undescribed, which is what allows the next
  // call to describe the same offer id again.
  EXPECT_FALSE(e.Offers(kCtx)->at(0).described);

  // A 403 concerns this one item: the description succeeds and the refusal is recorded as that
  // item's reject reason.
  FailItems("item2", 403);
  r = e.DescribeOffer(kCtx, offer.id);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->described);
  EXPECT_EQ(r->items[0].name, "a.txt");
  EXPECT_EQ(r->items[0].reject, RejectReason::kNone);
  EXPECT_EQ(r->items[1].reject, RejectReason::kNoAccess);
}

// How the engine starts the threads that describe SharePoint items: counted,
// and failing the chosen start as a system without threads to spare would.
struct Starts {
  std::atomic<int> count = 0;
  std::atomic<int> fail_at = 0;  // the start that throws (0: none)
};

// The returned function shares ownership of the counters, so a test can reset the count or choose
// a failing start after the engine has taken the function.
std::function<std::thread(std::function<void()>)> CountedStarts(std::shared_ptr<Starts> starts) {
  return [starts](std::function<void()> fn) {
    // The count goes up before the comparison, so starts are numbered from 1 and a fail_at of 0
    // matches none. With count 0 and fail_at 2, the first start runs, the second throws and a
    // third would run again.
    if (++starts->count == starts->fail_at)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    return std::thread(std::move(fn));
  };
}

TEST_F(EntraBoxTest, AFewWorkersDescribeTheItems) {
  auto starts = std::make_shared<Starts>();
  // Has to be set before the engine starts, as that is when the engine takes it over.
  start_thread_ = CountedStarts(starts);
  Engine& e = EntraSignedIn();
  starts->count = 0;  // the engine's own loops started with it
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back("item" + std::to_string(i));
    graph_->PutItem(kDrive, ids.back(), {.name = ids.back() + ".txt", .content = "x", .ctag = "c1"});
  }
  auto r = e.DescribeOffer(kCtx, OfferItems(ids).id);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->items.size(), ids.size());
  // Several workers may finish in any order, yet each result must stand at the index its id has in
  // the offer.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(r->items[i].name, ids[i] + ".txt");
  EXPECT_GE(starts->count, 1);
  // Twelve items may take at most four threads, so the number of threads does not follow the size
  // of the offer.
  EXPECT_LE(starts->count, 4);
}

TEST_F(EntraBoxTest, AThreadThatCannotStartFailsTheDescriptionOnly) {
  auto starts = std::make_shared<Starts>();
  start_thread_ = CountedStarts(starts);
  Engine& e = EntraSignedIn();
  starts->count = 0;  // the engine's own loops started with it
  graph_->PutItem(kDrive, "item1", {.name = "a.txt", .content = "a", .ctag = "c1"});
  graph_->PutItem(kDrive, "item2", {.name = "b.txt", .content = "b", .ctag = "c1"});
  core::Offer offer = OfferItems({"item1", "item2"});

  // The count is still 0 here, so one worker is already running when the second start throws. The
  // call must return a retryable error instead of letting the exception escape.
  starts->fail_at = 2;
  auto r = e.DescribeOffer(kCtx, offer.id);
  ASSERT_FALSE(r.has_value());
  ExpectCode(r.error(), Code::kInternal);
  EXPECT_TRUE(core::AsError(r.error())->retryable());
  EXPECT_FALSE(e.Offers(kCtx)->at(0).described);

  starts->fail_at = 0;
  r = e.DescribeOffer(kCtx, offer.id);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->described);
}

TEST_F(EntraBoxTest, SharePointJobsFollowTheirItem) {
  Engine& e = EntraSignedIn();
  graph_->PutItem(kDrive, "item1", {.name = "a.txt", .content = "aaa", .ctag = "c1"});
  std::string box = NewBox();
  // Must come before the offer is accepted; otherwise the upload could finish and its job leave
  // the queue before the header is read.
  HoldUploads();
  auto r = e.AcceptOffer(kCtx, OfferItems({"item1"}).id, box);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->jobs.size(), 1u);
  auto h = BoxProbe::Queue(e).Header(r->jobs[0].id);
  ASSERT_TRUE(h.has_value());
  ASSERT_TRUE(h->remote.has_value());
  // The tag pins the version of the item the job was made for: ctag "c1" is stored as "c:c1".
  EXPECT_EQ(h->remote->tag, "c:c1");

  auto src = BoxProbe::Source(e, *h);
  ASSERT_TRUE(src.has_value()) << src.error().Text();
  std::vector<uint8_t> buf(3);
  ASSERT_FALSE((*src)->ReadAt(kCtx, buf, 0));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "aaa");

  // The item changed: the job's source no longer matches.
  graph_->PutItem(kDrive, "item1", {.name = "a.txt", .content = "bbb", .ctag = "c2"});
  // The new content is as long as the old, three bytes, so the size cannot give the change away;
  // the ctag, now c2, does. Both the open source and one reopened from the old header must notice
  // it.
  EXPECT_TRUE(errors::Is((*src)->Verify(kCtx), queue::ErrSourceChanged));
  auto reopened = BoxProbe::Source(e, *h);
  ASSERT_FALSE(reopened.has_value());
  EXPECT_TRUE(errors::Is(reopened.error(), queue::ErrSourceChanged));

  // A restart follows the item's new version.
  auto job = BoxProbe::Restart(e, *h);
  ASSERT_TRUE(job.has_value()) << job.error().Text();
  auto nh = BoxProbe::Queue(e).Header(job->id);
  ASSERT_TRUE(nh.has_value());
  EXPECT_EQ(nh->remote->tag, "c:c2");

  // A folder now has the id of the file. A restart treats that like a file that is gone, with the
  // same code as the 404 below.
  graph_->PutItem(kDrive, "item1", {.name = "a.txt", .folder = true});
  ExpectCode(BoxProbe::Restart(e, *nh).error(), Code::kSourceMissing, "Het bestand staat niet meer op die plek.");
  FailItems("item1", 404);
  ExpectCode(BoxProbe::Restart(e, *nh).error(), Code::kSourceMissing);
}

}  // namespace
}  // namespace kavelo::engine::enginetest
