// Sharing against the local box server: readiness and the recipient check,
// the link with the key in its fragment, its handover by clipboard or
// display, the refusals of the share mail, finishing (the key leaves the
// key store) and revocation.
#include <regex>

#include "engine/box_fixture.h"
#include "engine/free_watch.h"
#include "queue/local_source.h"

namespace kavelo::engine::enginetest {
namespace {

using core::Code;
using core::KeyState;

class SharingTest : public BoxTest {};

// Goes through the refusals of Share in turn: an empty box, a job still queued, and an expired
// box, with a successful and a repeated share in between.
TEST_F(SharingTest, ShareOnlyWhatIsReady) {
  Engine& e = SignedIn();
  std::string empty = NewBox();
  const std::string not_ready = "Delen kan nog niet: er lopen nog uploads, of er ontbreekt een bestand.";
  ExpectCode(e.Share(kCtx, empty).error(), Code::kNotReady, not_ready);

  // A queued upload holds sharing back, even when every file the manifest
  // names is complete (as for a job that a previous run queued but whose
  // manifest entry it never wrote).
  std::string held = ReadyBox();
  // Refusing the registration of files keeps the job added below from getting through, so it is
  // still queued when Share is called. It must be in place before Add.
  http_->Answer([](const http::Request& req) -> std::optional<http::Response> {
    if (req.method == "POST" && req.url.ends_with("/files")) return JSONResponse(503, R"({"error":{"code":"unavailable"}})");
    return std::nullopt;
  });
  queue::Header h;
  h.file_id = NewID().value_or("");
  h.box_id = held;
  h.server = server_->Origin();
  // The account key has to be the one the engine derives for the signed-in user, so the same
  // function makes it.
  h.account = accountKey(core::Account{"ann@example.org", "ann", "dev"});
  h.origin = "local";
  h.name = "later.txt";
  h.path = WriteFile("later.txt", "later");
  // "later" is 5 bytes long, which fits in a single chunk.
  h.size = 5;
  h.chunks = 1;
  auto src = queue::LocalSource(h.path);
  ASSERT_TRUE(src.has_value());
  // The time is read through the queue's own source, so the header matches what that source
  // reports for the file.
  h.modified = std::chrono::duration_cast<std::chrono::nanoseconds>((*src)->Info().modified.time_since_epoch()).count();
  ASSERT_FALSE((*src)->Close());
  h.added_at = clock_.Now();
  ASSERT_TRUE(BoxProbe::Queue(e).Add(h).has_value());
  auto d = e.OpenBox(kCtx, held);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ASSERT_EQ(d->files.size(), 1u);
  // The one file is complete, so the refusal that follows can only come from the queued job.
  ASSERT_EQ(d->files[0].state, core::FileState::kComplete);
  auto early = e.Share(kCtx, held);
  ASSERT_FALSE(early.has_value());
  ExpectCode(early.error(), Code::kNotReady, not_ready);
  // With the job gone and the server answering normally again, the same box can be shared.
  ASSERT_TRUE(BoxProbe::Queue(e).Remove(h.file_id));
  http_->Answer({});
  EXPECT_TRUE(e.Share(kCtx, held).has_value());

  std::string box = ReadyBox();
  auto shared = e.Share(kCtx, box);
  ASSERT_TRUE(shared.has_value()) << shared.error().Text();
  EXPECT_EQ(shared->status, core::BoxStatus::kShared);
  EXPECT_EQ(shared->key, KeyState::kPresent);
  EXPECT_TRUE(shared->shared_at.has_value());
  // Shared already: answered without asking the server to share.
  const int shares = http_->Count("/share");
  auto again = e.Share(kCtx, box);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, core::BoxStatus::kShared);
  EXPECT_EQ(http_->Count("/share"), shares);

  // An expired box.
  std::string later = ReadyBox();
  // Moves the test clock 8 days ahead, past the life of the box, without waiting.
  clock_.Advance(std::chrono::hours(24 * 8));
  ExpectCode(e.Share(kCtx, later).error(), Code::kBoxNotOpen, "Dit pakket is verlopen of ingetrokken.");
  ExpectCode(e.Share(kCtx, "x").error(), Code::kInvalidInput, "Ongeldig id.");
}

// Changes the recipient in the server's answer on its way to the engine and expects Share to stop
// before it sends anything.
TEST_F(SharingTest, AServerRecipientOfSeveralAddressesSharesNothing) {
  Engine& e = SignedIn();
  std::string box = ReadyBox();
  for (const std::string bad : {"rita@example.org, eve@example.org", "Rita <rita@example.org>"}) {
    // The lambda refers to bad, which lives for one round only. Each round installs a new one, and
    // the last is cleared before the next request.
    http_->Rewrite([&](const http::Request& req, http::Response& res) {
      if (req.method == "GET" && InterceptHTTP::pathOf(req.url) == "/api/v1/boxes/" + box) {
        auto at = res.body.find("rita@example.org");
        if (at != std::string::npos) res.body.replace(at, 16, bad);
      }
    });
    ExpectCode(e.Share(kCtx, box).error(), Code::kRecipientChanged,
               "De server noemt geen geldig adres voor de ontvanger van dit pakket. Er is niets gedeeld. Controleer "
               "het pakket in het portaal.");
  }
  EXPECT_EQ(http_->Count("/share"), 0);
  http_->Rewrite({});
  // Letter case and spaces around the address do not matter.
  http_->Rewrite([&](const http::Request& req, http::Response& res) {
    if (req.method == "GET" && InterceptHTTP::pathOf(req.url) == "/api/v1/boxes/" + box) {
      auto at = res.body.find("rita@example.org");
      if (at != std::string::npos) res.body.replace(at, 16, " Rita@Example.org ");
    }
  });
  EXPECT_TRUE(e.Share(kCtx, box).has_value());
}

// Follows one box from open to finished: no link before sharing, no finishing before the link is
// out, and no link after the key is gone.
TEST_F(SharingTest, LinkAndFinish) {
  Engine& e = SignedIn();
  std::string box = ReadyBox();
  ExpectCode(e.ShareLink(kCtx, box).error(), Code::kNotReady, "Dit pakket is (nog) niet gedeeld; er is geen link.");
  ExpectCode(e.FinishShare(kCtx, box, false), Code::kNotReady, "Dit pakket is nog niet gedeeld.");
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  const std::string unconfirmed =
      "De link is nog niet verstuurd, gekopieerd of getoond. Zonder link kan de ontvanger de bestanden niet openen.";
  ExpectCode(e.FinishShare(kCtx, box, false), Code::kShareUnconfirmed, unconfirmed);

  auto link = e.ShareLink(kCtx, box);
  ASSERT_TRUE(link.has_value()) << link.error().Text();
  // The first group takes the 36 characters of the id, the second the 43 characters of the encoded
  // key.
  const std::regex form(std::string("^") + server_->Origin() + "/d/([0-9a-f-]{36})#k=([A-Za-z0-9_-]{43})$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*link, m, form)) << *link;
  EXPECT_EQ(m[1].str(), box);
  auto key = Keys()->Get(kCtx, box);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(m[2].str(), kavelocrypto::EncodeKey(*key));
  // Asking again gives the same link, because the key is read back and not made anew.
  EXPECT_EQ(e.ShareLink(kCtx, box).value_or(""), *link);

  // An Err that tests false means success. ShareLink above has confirmed the box, so force is not
  // needed.
  ASSERT_FALSE(e.FinishShare(kCtx, box, false));
  EXPECT_FALSE(KeyStored(box));
  EXPECT_FALSE(BoxProbe::Confirmed(e, box));
  // The box stays visible, without its contents.
  auto d = e.OpenBox(kCtx, box);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ(d->key, KeyState::kMissing);
  EXPECT_EQ(d->status, core::BoxStatus::kShared);
  EXPECT_TRUE(d->files.empty());
  EXPECT_FALSE(d->ready_to_share);
  // The server still calls the box shared, so link() passes its status check and fails on the
  // missing key.
  ExpectCode(e.ShareLink(kCtx, box).error(), Code::kKeyMissing);
}

TEST_F(SharingTest, ForceAndConfirmationAcrossSignIns) {
  Engine& e = SignedIn();
  std::string forced = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, forced).has_value());
  // No link was ever asked for here; force alone takes the place of the confirmation.
  ASSERT_FALSE(e.FinishShare(kCtx, forced, true));
  EXPECT_FALSE(KeyStored(forced));

  std::string box = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  ASSERT_TRUE(e.ShareLink(kCtx, box).has_value());
  ASSERT_FALSE(e.SignOut(kCtx));
  ASSERT_FALSE(e.SignInDev(kCtx, "ann@example.org"));
  // The confirmation does not survive signing out, while the key does: ShareLink works again right
  // after this.
  ExpectCode(e.FinishShare(kCtx, box, false), Code::kShareUnconfirmed);
  // A failed deletion keeps the confirmation.
  ASSERT_TRUE(e.ShareLink(kCtx, box).has_value());
  secrets_->fail_delete = true;
  ExpectCode(e.FinishShare(kCtx, box, false), Code::kKeyStore);
  secrets_->fail_delete = false;
  EXPECT_TRUE(BoxProbe::Confirmed(e, box));
  // No new handover is needed here, because the failed attempt returned before it erased the
  // confirmation.
  EXPECT_FALSE(e.FinishShare(kCtx, box, false));
}

TEST_F(SharingTest, Clipboard) {
  Engine& e = SignedIn();
  std::string box = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  // A failing clipboard must not count as a handover, or the key could be deleted while nobody has
  // the link.
  clipboard_fails_ = true;
  ExpectCode(e.CopyShareLink(kCtx, box), Code::kInternal, "De link kon niet op het klembord worden gezet.");
  EXPECT_FALSE(BoxProbe::Confirmed(e, box));
  clipboard_fails_ = false;
  ASSERT_FALSE(e.CopyShareLink(kCtx, box));
  // ShareLink confirms the box too, so the check after it does not by itself prove that copying
  // did.
  EXPECT_EQ(clipboard_, e.ShareLink(kCtx, box).value_or("?"));
  EXPECT_TRUE(BoxProbe::Confirmed(e, box));
}

TEST_F(SharingTest, WithoutClipboard) {
  Engine& e = SignedIn({}, [](Options& o) { o.clipboard = nullptr; });
  const int requests = http_->Total();
  // The id need not belong to a real box: the missing clipboard is noticed before the id is used.
  ExpectCode(e.CopyShareLink(kCtx, kBoxID), Code::kInternal, "Het klembord is niet beschikbaar.");
  EXPECT_EQ(http_->Total(), requests);
}

TEST_F(SharingTest, ShareMailRefusals) {
  Engine& e = SignedIn();
  std::string box = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  const int requests = http_->Total();
  // Covers an empty text, blanks, a domain without a dot, two addresses and an address in angle
  // brackets.
  for (const std::string bad : {"", "  ", "rita@example", "rita@example.org, eve@example.org", "<rita@example.org>"}) {
    ExpectCode(e.SendShareMail(kCtx, box, bad), Code::kInvalidInput, "Het adres van de ontvanger klopt niet.");
  }
  EXPECT_EQ(http_->Total(), requests);  // refused before any request
  // This address is well formed and gets as far as the missing mailer, which link() precedes and
  // the comparison of recipients follows.
  Err err = e.SendShareMail(kCtx, box, "Rita@Example.org");
  ExpectCode(err, Code::kMailFailed,
             "Mailen via Microsoft 365 is niet beschikbaar in de ontwikkelmodus. Kopieer de link.");
  EXPECT_FALSE(core::AsError(err)->retryable());
  // Making the link is not enough; only a mail that was sent confirms the box.
  EXPECT_FALSE(BoxProbe::Confirmed(e, box));
}

TEST_F(SharingTest, Revoke) {
  Engine& e = SignedIn();
  // The second box is never shared, which shows further on that an open box can be revoked as
  // well.
  std::string box = ReadyBox(), other = NewBox();
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  ASSERT_TRUE(e.ShareLink(kCtx, box).has_value());
  auto r = e.Revoke(kCtx, box);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, core::BoxStatus::kRevoked);
  EXPECT_EQ(r->key, KeyState::kMissing);
  EXPECT_FALSE(KeyStored(box));
  EXPECT_FALSE(BoxProbe::Confirmed(e, box));
  // A revoked box needs no confirmation to be finished.
  EXPECT_FALSE(e.FinishShare(kCtx, box, false));

  // The revocation itself succeeds even though the key store refuses to delete; only the key state
  // tells the difference.
  secrets_->fail_delete = true;
  r = e.Revoke(kCtx, other);
  secrets_->fail_delete = false;
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->key, KeyState::kUnknown);
  // The id is well formed, so it passes checkID and the server's own answer comes back, unlike "x"
  // in the first test.
  ExpectCode(e.Revoke(kCtx, "0c1f4e2a-1b2c-4d3e-8f90-a1b2c3d4e5f6").error(), Code::kNotFound);
}

// The link carries the box key: no copy the engine makes of it goes back to
// the heap unwiped. The caller's own copy is the caller's to wipe.
TEST_F(SharingTest, LinkCopiesAreWipedWhenFreed) {
  if (!FreeWatch::Available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  Engine& e = SignedIn();
  std::string box = ReadyBox();
  ASSERT_TRUE(e.Share(kCtx, box).has_value());
  auto key = Keys()->Get(kCtx, box);
  ASSERT_TRUE(key.has_value());
  // Declared before the watch and so destroyed after it: the test's own copy is not counted when
  // it is freed.
  std::string fragment = "#k=" + kavelocrypto::EncodeKey(*key);
  Wipe(*key);

  struct Case {
    const char* name;
    std::function<Err()> call;
  };
  const std::vector<Case> cases = {
      {"ShareLink",
       [&]() -> Err {
         auto link = e.ShareLink(kCtx, box);
         if (!link) return link.error();
         // The released text belongs to the caller, here the test, which must wipe it or the watch
         // would count it.
         Wipe(*link);
         return {};
       }},
      {"CopyShareLink", [&] { return e.CopyShareLink(kCtx, box); }},
      // Without a mailer the link is made and dropped again.
      {"SendShareMail", [&]() -> Err {
         Err err = e.SendShareMail(kCtx, box, "rita@example.org");
         // The expected refusal is turned into success so that the loop can treat the cases alike;
         // another error is passed on and fails the test.
         return core::AsError(err) && core::AsError(err)->code() == Code::kMailFailed ? Err() : err;
       }},
  };
  FreeWatch watch(fragment);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One watch serves all cases, so comparing with the count before the call ties a finding to
    // the case that caused it.
    const int before = watch.Found();
    Err err = c.call();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(watch.Found(), before) << "freed without wiping";
  }
  EXPECT_NE(clipboard_.find("#k="), std::string::npos);  // the copy really happened
}

}  // namespace
}  // namespace kavelo::engine::enginetest
