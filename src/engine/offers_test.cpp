// Offers: local paths described from the file system, handoff links, the
// bound of five offers, the 30-minute expiry, description and discarding.
#include <filesystem>
#include <thread>

#include "engine/box_fixture.h"
#include "platform/path.h"
#include "vidiror/encode.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;
using core::EventType;
using core::OfferOrigin;
using core::RejectReason;

class OffersTest : public BoxTest {};

// Gives the ids in recorded order and keeps repeats, so comparing with a list of one id also
// proves that the event came once.
std::vector<std::string> GoneIDs(Recorder& r) {
  std::vector<std::string> out;
  for (auto& e : r.Of(EventType::kOfferGone)) out.push_back(std::get<core::OfferGone>(e.data).id);
  return out;
}

TEST_F(OffersTest, InvalidCallsMakeNoOffer) {
  Engine& e = SignedIn();
  const std::string file = WriteFile("a.txt", "a");
  struct Case {
    OfferOrigin origin;
    std::vector<std::string> paths;
    std::string message;
  };
  // Each case breaks one rule. The relative path sits between two good ones to show that a single
  // bad path refuses the whole call, and an empty path counts as not absolute.
  const std::vector<Case> cases = {
      {OfferOrigin::kVidiror, {file}, "Onbekende herkomst van de bestanden."},
      {OfferOrigin::kDrop, {}, "Kies minstens één en hooguit 2000 bestanden tegelijk."},
      {OfferOrigin::kDialog, std::vector<std::string>(2001, file), "Kies minstens één en hooguit 2000 bestanden tegelijk."},
      {OfferOrigin::kShell, {file, "relatief/b.txt", file}, "Een bestand is niet met een volledig pad aangeboden."},
      {OfferOrigin::kShell, {""}, "Een bestand is niet met een volledig pad aangeboden."},
  };
  for (const auto& c : cases) {
    auto o = e.OfferPaths(kCtx, c.origin, c.paths);
    ASSERT_FALSE(o.has_value()) << c.message;
    ExpectCode(o.error(), Code::kInvalidInput, c.message);
  }
  // A refused call leaves neither an offer nor an event.
  EXPECT_TRUE(e.Offers(kCtx)->empty());
  EXPECT_TRUE(events_.Of(EventType::kOffer).empty());
  // The upper bound itself passes, and the same file 2000 times over is allowed.
  EXPECT_TRUE(e.OfferPaths(kCtx, OfferOrigin::kDialog, std::vector<std::string>(2000, file)).has_value());
}

// The limit is 10 bytes, so the file of 10 lies on the bound and the one of 11 just over it.
TEST_F(OffersTest, ItemsAreDescribedFromTheFileSystem) {
  Engine& e = SignedIn([](devserver::Options& o) { o.max_file_bytes = 10; });
  const std::string fits = WriteFile("past.txt", std::string(10, 'x'));
  const std::string over = WriteFile("te-groot.txt", std::string(11, 'x'));
  std::filesystem::create_directory(dir_.path + "/map");
  // The first path needs its double slash and its step through map/.. cleaned up. The folder has a
  // trailing slash, which without that clean-up would leave an empty file name.
  std::vector<std::string> paths = {dir_.path + "//map/../past.txt", over, dir_.path + "/map/",
                                    dir_.path + "/weg.txt"};
#ifndef _WIN32
  // A symbolic link is refused; MinGW's std::filesystem cannot make one.
  std::filesystem::create_symlink(fits, dir_.path + "/link.txt");
  paths.push_back(dir_.path + "/link.txt");
#endif
  auto o = e.OfferPaths(kCtx, OfferOrigin::kDrop, paths);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(o->kind, core::OfferKind::kLocal);
  EXPECT_EQ(o->origin, OfferOrigin::kDrop);
  EXPECT_TRUE(o->described);
  EXPECT_EQ(o->received_at, clock_.Now());
  struct Want {
    std::string name, path;
    int64_t size;
    RejectReason reject;
  };
  // A file that is too large keeps its real size of 11; folders and missing files stay at 0.
  std::vector<Want> want = {
      {"past.txt", fits, 10, RejectReason::kNone},
      {"te-groot.txt", over, 11, RejectReason::kTooLarge},
      {"map", dir_.path + "/map", 0, RejectReason::kFolder},
      {"weg.txt", dir_.path + "/weg.txt", 0, RejectReason::kNotFound},
  };
#ifndef _WIN32
  // The link points to a file that would be accepted, so the refusal shows that the link itself
  // was judged and not its target.
  want.push_back({"link.txt", dir_.path + "/link.txt", 0, RejectReason::kUnreadable});
#endif
  // Has to stop the test on a mismatch, because the loop indexes both lists.
  ASSERT_EQ(o->items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(o->items[i].index, static_cast<int64_t>(i));
    EXPECT_EQ(o->items[i].name, want[i].name) << i;
    // Paths come back in this system's clean form (backslashes on Windows).
    EXPECT_EQ(o->items[i].path, platform::NormalPath(want[i].path)) << i;
    EXPECT_EQ(o->items[i].size, want[i].size) << i;
    EXPECT_EQ(core::Name(o->items[i].reject), core::Name(want[i].reject)) << i;
  }
  ASSERT_TRUE(events_.WaitForType(EventType::kOffer));
  auto offered = events_.Of(EventType::kOffer);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(std::get<core::Offer>(offered[0].data).id, o->id);

  // Described again after a file went away.
  std::filesystem::remove(fits);
  auto again = e.DescribeOffer(kCtx, o->id);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->items[0].reject, RejectReason::kNotFound);
  EXPECT_EQ(again->items[0].path, platform::NormalPath(fits));
  // Two events in all: one from making the offer, one from describing it again.
  EXPECT_TRUE(events_.WaitForType(EventType::kOffer, 2));
  // The stored offer changed as well, not just the returned copy.
  EXPECT_EQ(e.Offers(kCtx)->at(0).items[0].reject, RejectReason::kNotFound);
}

// Looking at the files (a stat on a mount that hangs may take long) leaves
// the engine's main lock free for every other operation; an offer
// discarded meanwhile stays gone.
TEST_F(OffersTest, DescribingLocalFilesHoldsNoEngineLock) {
  Engine& e = SignedIn();
  auto o = e.OfferPaths(kCtx, OfferOrigin::kDrop, {WriteFile("a.txt", "a"), WriteFile("b.txt", "b")});
  ASSERT_TRUE(o.has_value()) << o.error().Text();

  int looked_at = 0;
  bool free = false;
  // The hook runs in DescribeOffer between copying the items and storing the new ones, before each
  // file is looked at. Only the first call probes the lock; the second just raises the count.
  describe_local_.Set([&](const std::string&) {
    if (looked_at++ > 0) return;
    // Asked from another thread, so a lock held by the describing thread would show as taken.
    // Trying again allows for other work that holds it briefly, and the join makes the result
    // readable here.
    std::thread other([&] { free = Eventually([&] { return BoxProbe::MainLockFree(e); }); });
    other.join();
  });
  auto d = e.DescribeOffer(kCtx, o->id);
  // Removed at once, since the hook refers to locals of this test.
  describe_local_.Set({});
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ(looked_at, 2);
  ASSERT_TRUE(free) << "the main lock was held while the files were looked at";

  // Discards the offer in the middle of its own description. The hook runs for both files; the
  // second discard finds nothing and still succeeds. DescribeOffer then no longer finds the id and
  // must not put the offer back.
  describe_local_.Set([&](const std::string&) { e.DiscardOffer(kCtx, o->id).Ignore(); });
  auto gone = e.DescribeOffer(kCtx, o->id);
  describe_local_.Set({});
  ASSERT_FALSE(gone.has_value());
  ExpectCode(gone.error(), Code::kOfferGone);
  EXPECT_TRUE(e.Offers(kCtx)->empty());
}

// A limit of 0 switches the size check off, so 100000 bytes pass.
TEST_F(OffersTest, WithoutAFileLimitNothingIsTooLarge) {
  Engine& e = SignedIn([](devserver::Options& o) { o.max_file_bytes = 0; });
  auto o = e.OfferPaths(kCtx, OfferOrigin::kDrop, {WriteFile("groot.bin", std::string(100000, 'x'))});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->items[0].reject, RejectReason::kNone);
}

TEST_F(OffersTest, AtMostFiveOffersOldestFirst) {
  Engine& e = SignedIn();
  const std::string file = WriteFile("a.txt", "a");
  std::vector<std::string> ids;
  // One more than the bound of five, so the last round has to push out the first offer.
  for (int i = 0; i < 6; ++i) {
    auto o = e.OfferPaths(kCtx, OfferOrigin::kShell, {file});
    ASSERT_TRUE(o.has_value());
    ids.push_back(o->id);
  }
  // The event for the dropped offer is sent before that of the sixth, so once six offers are
  // recorded the list is complete.
  ASSERT_TRUE(events_.WaitForType(EventType::kOffer, 6));
  auto all = events_.All();
  ASSERT_GE(all.size(), 2u);
  // The last two events must be the loss of ids[0] and then the arrival of ids[5], in that order.
  EXPECT_EQ(all[all.size() - 2].type, EventType::kOfferGone);
  EXPECT_EQ(std::get<core::OfferGone>(all[all.size() - 2].data).id, ids[0]);
  EXPECT_EQ(all.back().type, EventType::kOffer);
  EXPECT_EQ(std::get<core::Offer>(all.back().data).id, ids[5]);
  auto offers = e.Offers(kCtx);
  ASSERT_TRUE(offers.has_value());
  ASSERT_EQ(offers->size(), 5u);
  // The list has moved up by one: position 0 holds ids[1] and position 4 holds ids[5].
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ((*offers)[i].id, ids[i + 1]);
  ExpectCode(e.DescribeOffer(kCtx, ids[0]).error(), Code::kOfferGone,
             "Dit aanbod bestaat niet meer. Kies de bestanden opnieuw.");
}

// The first offer is made at minute 0 and the second at minute 10. At minute 30 they are 30 and 20
// minutes old and both stay; one millisecond later only the first is over the limit. Expiry is
// called directly, so the test does not wait for the janitor.
TEST_F(OffersTest, OffersExpireAfterThirtyMinutes) {
  Engine& e = SignedIn();
  const std::string file = WriteFile("a.txt", "a");
  auto first = e.OfferPaths(kCtx, OfferOrigin::kDrop, {file});
  clock_.Advance(std::chrono::minutes(10));
  auto second = e.OfferPaths(kCtx, OfferOrigin::kDrop, {file});
  ASSERT_TRUE(first && second);
  clock_.Advance(std::chrono::minutes(20));
  BoxProbe::ExpireOffers(e);  // exactly 30 minutes: stays
  EXPECT_EQ(e.Offers(kCtx)->size(), 2u);
  EXPECT_TRUE(GoneIDs(events_).empty());
  clock_.Advance(std::chrono::milliseconds(1));
  BoxProbe::ExpireOffers(e);
  ASSERT_TRUE(events_.WaitForType(EventType::kOfferGone));
  auto left = e.Offers(kCtx);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).id, second->id);
  EXPECT_EQ(GoneIDs(events_), std::vector<std::string>{first->id});
}

TEST_F(OffersTest, DiscardOffer) {
  Engine& e = SignedIn();
  auto o = e.OfferPaths(kCtx, OfferOrigin::kDialog, {WriteFile("a.txt", "a")});
  ASSERT_TRUE(o.has_value());
  // A false Err means success: discarding an unknown id is no error, and the next line checks that
  // it sends no event either.
  EXPECT_FALSE(e.DiscardOffer(kCtx, "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6"));
  EXPECT_TRUE(GoneIDs(events_).empty());
  EXPECT_FALSE(e.DiscardOffer(kCtx, o->id));
  ASSERT_TRUE(events_.WaitForType(EventType::kOfferGone));
  EXPECT_EQ(GoneIDs(events_), std::vector<std::string>{o->id});
  EXPECT_TRUE(e.Offers(kCtx)->empty());
}

TEST_F(OffersTest, HandoffLinks) {
  Engine& e = SignedIn();
  ExpectCode(e.OfferURL(kCtx, "vidiror://v1/sp/nonsens").error(), Code::kInvalidVidiror, "Deze koppeling is ongeldig.");
  auto link = vidiror::encodeLink({"b!drive", {"item1", "item2"}});
  ASSERT_TRUE(link.has_value());
  // Counted after sign-in, so only requests made by OfferURL itself could change the total.
  const int requests = http_->Total();
  auto o = e.OfferURL(kCtx, *link);
  ASSERT_TRUE(o.has_value()) << o.error().Text();
  EXPECT_EQ(http_->Total(), requests);  // nobody is asked
  EXPECT_EQ(o->kind, core::OfferKind::kSharepoint);
  EXPECT_EQ(o->origin, OfferOrigin::kVidiror);
  EXPECT_FALSE(o->described);
  ASSERT_EQ(o->items.size(), 2u);
  EXPECT_EQ(o->items[1].index, 1);
  // Empty until the item is described.
  EXPECT_EQ(o->items[1].name, "");
  // A development server has no SharePoint.
  ExpectCode(e.DescribeOffer(kCtx, o->id).error(), Code::kFilesConsent,
             "Bestanden uit SharePoint zijn niet beschikbaar in de ontwikkelmodus.");
  std::string box = NewBox();
  // Accepting fails with the same code as describing, and neither failure uses up the offer, as
  // the next line checks.
  ExpectCode(e.AcceptOffer(kCtx, o->id, box).error(), Code::kFilesConsent);
  EXPECT_EQ(e.Offers(kCtx)->size(), 1u);  // the offer stays
}

// Covers the empty time, the move to UTC (11:30 at +02:00 becomes 09:30), rounding down (250 ms
// plus 999 µs stays .250) and a whole second, which still gets .000.
TEST(ModifiedText, Forms) {
  EXPECT_EQ(modifiedText(Time{}), "");
  auto t = ParseRFC3339("2024-05-01T11:30:00.250+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(modifiedText(*t), "2024-05-01T09:30:00.250Z");
  EXPECT_EQ(modifiedText(*t + std::chrono::microseconds(999)), "2024-05-01T09:30:00.250Z");
  EXPECT_EQ(modifiedText(*ParseRFC3339("1999-12-31T23:59:59Z")), "1999-12-31T23:59:59.000Z");
}

}  // namespace
}  // namespace kavelo::engine::enginetest
