// The recipient's check through HTTP: who gets a code, what a code is worth,
// and that the box's reads need the session it grants.
#include <gtest/gtest.h>

#include <set>

#include "devserver/check.h"
#include "devserver/server.h"
#include "devserver/test_client.h"
#include "devserver/wire.h"

namespace kavelo::devserver {
namespace {

using testing::Client;
using testing::Reply;

constexpr const char* kRecipient = "rita@example.org";

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(true); }

  void Start(bool check) {
    ann_.reset();
    srv_.reset();
    log_ = std::make_shared<MemoryLogHandler>();
    Options o = testing::TestOptions(dir_.path(), clock_, log_);
    o.recipient_check = check;
    auto s = Server::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Text();
    srv_ = std::move(*s);
    ann_ = std::make_unique<Client>(srv_->Origin(), "dev:ann@example.org");
  }

  // A shared box with one complete file of one chunk, and its chunk.
  struct Shared {
    std::string box, file, chunk;
  };
  Shared ShareBox() {
    Shared s{testing::NewTestID(), testing::NewTestID(), testing::RandomBody(116)};
    EXPECT_EQ(ann_->Post("/api/v1/boxes", {{"id", s.box},
                                           {"recipientEmail", kRecipient},
                                           {"expiresAt", FormatRFC3339(clock_.Now() + std::chrono::hours(48))}})
                  .status,
              201);
    Reply t = ann_->Post("/api/v1/boxes/" + s.box + "/files",
                         {{"fileId", s.file}, {"chunks", 1}, {"cipherSize", 116}, {"uploadModes", {"blocks"}}});
    std::string tmpl = t.JSON()["urlTemplate"];
    std::string id = BlockID(0);
    id.replace(id.find('='), 1, "%3D");
    EXPECT_EQ(ann_->PutURL(tmpl.replace(tmpl.find("{blockId}"), 9, id), s.chunk).status, 201);
    EXPECT_EQ(ann_->PostEmpty("/api/v1/boxes/" + s.box + "/files/" + s.file + "/complete").status, 200);
    EXPECT_EQ(ann_->Put("/api/v1/boxes/" + s.box + "/manifest", testing::FakeManifest(), {{"If-None-Match", "*"}})
                  .status,
              200);
    EXPECT_EQ(ann_->Post("/api/v1/boxes/" + s.box + "/share",
                         {{"manifestVersion", 1}, {"fileCount", 1}, {"recipients", {kRecipient}}})
                  .status,
              200);
    return s;
  }

  static std::string Base(const std::string& box) { return "/recipient/v1/boxes/" + box; }

  Reply AskCode(const Client& c, const std::string& box, const std::string& email) {
    return c.Post(Base(box) + "/check/code", {{"email", email}});
  }
  Reply Verify(const Client& c, const std::string& box, const std::string& challenge, const std::string& code) {
    return c.Post(Base(box) + "/check/verify", {{"challenge", challenge}, {"code", code}});
  }

  // The codes the log holds for this box, oldest first.
  std::vector<std::string> LoggedCodes(const std::string& box) {
    std::vector<std::string> codes;
    for (const auto& r : log_->Records())
      if (r.Attr("boxId") == box && !r.Attr("code").empty()) codes.push_back(r.Attr("code"));
    return codes;
  }

  // Passes the check as the recipient would; the session's cookie.
  std::string PassCheck(const Client& c, const std::string& box) {
    Reply asked = AskCode(c, box, kRecipient);
    EXPECT_EQ(asked.status, 200) << asked.body;
    auto codes = LoggedCodes(box);
    EXPECT_FALSE(codes.empty());
    if (codes.empty()) return "";
    Reply ok = Verify(c, box, asked.JSON()["challenge"], codes.back());
    EXPECT_EQ(ok.status, 200) << ok.body;
    std::string set = ok.Header("Set-Cookie");
    return set.substr(0, set.find(';'));
  }

  testing::TempDir dir_;
  testing::TestClock clock_;
  std::shared_ptr<MemoryLogHandler> log_;
  std::unique_ptr<Server> srv_;
  std::unique_ptr<Client> ann_;
};

TEST_F(CheckTest, EveryWellFormedAddressGetsTheSameAnswerAndOnlyTheRecipientACode) {
  Shared s = ShareBox();
  Client anyone(srv_->Origin(), "");
  struct Case {
    const char* email;
    bool is_recipient;
  } cases[] = {
      {"rita@example.org", true},
      {"  Rita@Example.ORG ", true},  // trimmed and in lower case, as sharing compares
      {"ann@example.org", false},
      {"rita@example.org.nl", false},
      {"rita@example.or", false},
  };
  std::string first_keys;
  for (const auto& c : cases) {
    size_t before = LoggedCodes(s.box).size();
    Reply r = AskCode(anyone, s.box, c.email);
    EXPECT_EQ(r.status, 200) << c.email;
    json::Value v = r.JSON();
    // Same members, same lifetime, a challenge of the same length.
    std::string keys;
    for (const auto& [k, _] : v.items()) keys += k + ",";
    if (first_keys.empty()) first_keys = keys;
    EXPECT_EQ(keys, first_keys) << c.email;
    EXPECT_EQ(v["expiresIn"], 600) << c.email;
    EXPECT_EQ(v["challenge"].get<std::string>().size(), 43u) << c.email;
    EXPECT_EQ(r.Header("Set-Cookie"), "") << c.email;
    EXPECT_EQ(LoggedCodes(s.box).size(), before + (c.is_recipient ? 1 : 0)) << c.email;
  }

  // No address, no answer about it.
  for (const char* bad : {"", "rita", "rita@", "ri ta@example.org"})
    EXPECT_EQ(AskCode(anyone, s.box, bad).Code(), "invalid_email") << bad;
  // The code is in one line of the log, naming the box; the address is not.
  for (const auto& r : log_->Records()) {
    if (r.Attr("code").empty()) continue;
    EXPECT_EQ(r.Attr("boxId"), s.box);
    for (const auto& a : r.attrs) EXPECT_EQ(a.Text().find("rita"), std::string::npos);
  }
}

TEST_F(CheckTest, ARightCodeGrantsASessionForThatBoxOnly) {
  Shared s = ShareBox(), other = ShareBox();
  Client rita(srv_->Origin(), "");
  std::string base = Base(s.box), chunk = base + "/files/" + s.file + "/chunks/0";

  // Nothing of the box before the check: not its files, manifest or chunks.
  for (const std::string& path : {base, base + "/manifest", chunk}) {
    Reply r = rita.Get(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.Code(), "check_required") << path;
    EXPECT_EQ(r.body.find(s.file), std::string::npos) << path;
  }
  EXPECT_EQ(rita.Get(base + "/check").JSON()["passed"], false);

  Reply asked = AskCode(rita, s.box, kRecipient);
  ASSERT_EQ(LoggedCodes(s.box).size(), 1u);
  std::string code = LoggedCodes(s.box)[0];
  EXPECT_EQ(code.size(), 6u);
  Reply ok = Verify(rita, s.box, asked.JSON()["challenge"], code);
  ASSERT_EQ(ok.status, 200) << ok.body;
  std::string set = ok.Header("Set-Cookie");
  EXPECT_EQ(set.rfind("kavelo_recipient=", 0), 0u) << set;
  EXPECT_NE(set.find("; Path=/recipient/v1/boxes/" + s.box + ";"), std::string::npos) << set;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  EXPECT_NE(set.find("; Max-Age=14400"), std::string::npos) << set;
  EXPECT_EQ(set.find(code), std::string::npos);
  std::string cookie = set.substr(0, set.find(';'));
  // A code is good once.
  EXPECT_EQ(Verify(rita, s.box, asked.JSON()["challenge"], code).Code(), "code_void");

  rita.SetCookie(cookie);
  EXPECT_EQ(rita.Get(base + "/check").JSON()["passed"], true);
  EXPECT_EQ(rita.Get(base).status, 200);
  EXPECT_EQ(rita.Get(base + "/manifest").status, 200);
  EXPECT_EQ(rita.Get(chunk).body, s.chunk);
  // Among other cookies too, as a browser sends them.
  rita.SetCookie("theme=dark; " + cookie + "; lang=nl");
  EXPECT_EQ(rita.Get(chunk).body, s.chunk);

  // The session is this box's only; made-up or stale values are nothing.
  struct Case {
    const char* what;
    std::string cookie, path;
  } refused[] = {
      {"another box's reads", cookie, Base(other.box) + "/files/" + other.file + "/chunks/0"},
      {"another box's files", cookie, Base(other.box)},
      {"a made-up session", "kavelo_recipient=" + std::string(43, 'A'), chunk},
      {"the session's name alone", "kavelo_recipient=", chunk},
  };
  for (const auto& c : refused) {
    rita.SetCookie(c.cookie);
    EXPECT_EQ(rita.Get(c.path).status, 401) << c.what;
  }

  // The session ends with its lifetime, and a revoked box says so even with one.
  rita.SetCookie(cookie);
  clock_.Advance(std::chrono::hours(4));
  EXPECT_EQ(rita.Get(chunk).status, 401);
  rita.SetCookie(PassCheck(rita, s.box));
  ASSERT_EQ(rita.Get(chunk).status, 200);
  ASSERT_EQ(ann_->PostEmpty("/api/v1/boxes/" + s.box + "/revoke").status, 200);
  EXPECT_EQ(rita.Get(chunk).status, 410);
  EXPECT_EQ(rita.Get(base).Code(), "revoked");
  EXPECT_EQ(AskCode(rita, s.box, kRecipient).Code(), "revoked");
}

TEST_F(CheckTest, WrongCodesCountDownThenTheCodeIsVoid) {
  Shared s = ShareBox();
  Client anyone(srv_->Origin(), "");
  // The recipient's challenge and an outsider's count down alike, so that
  // the answers tell nothing about the address.
  for (const char* email : {kRecipient, "ann@example.org"}) {
    std::string challenge = AskCode(anyone, s.box, email).JSON()["challenge"];
    std::string code = LoggedCodes(s.box).back();
    std::string wrong = code == "000000" ? "000001" : "000000";
    for (int left = 4; left >= 1; --left) {
      Reply r = Verify(anyone, s.box, challenge, wrong);
      EXPECT_EQ(r.status, 403) << email;
      EXPECT_EQ(r.Code(), "code_wrong") << email;
      EXPECT_EQ(r.JSON()["attemptsLeft"], left) << email;
    }
    EXPECT_EQ(Verify(anyone, s.box, challenge, wrong).Code(), "code_void") << email;
    // Void for good: even the right code does not bring it back.
    EXPECT_EQ(Verify(anyone, s.box, challenge, code).Code(), "code_void") << email;
  }
  // Malformed codes are refused without costing an attempt.
  std::string challenge = AskCode(anyone, s.box, kRecipient).JSON()["challenge"];
  for (const char* bad : {"", "12345", "1234567", "12345a", " 12345"})
    EXPECT_EQ(Verify(anyone, s.box, challenge, bad).Code(), "invalid_code") << bad;
  EXPECT_EQ(Verify(anyone, s.box, challenge, LoggedCodes(s.box).back()).status, 200);
}

TEST_F(CheckTest, AnExpiredOrReplacedCodeIsRefused) {
  Shared s = ShareBox();
  Client anyone(srv_->Origin(), "");
  std::string first = AskCode(anyone, s.box, kRecipient).JSON()["challenge"];
  std::string first_code = LoggedCodes(s.box).back();
  // A new code replaces the earlier one, as a newer mail would.
  std::string second = AskCode(anyone, s.box, kRecipient).JSON()["challenge"];
  EXPECT_EQ(Verify(anyone, s.box, first, first_code).Code(), "code_void");
  // A challenge belongs to its box.
  Shared other = ShareBox();
  EXPECT_EQ(Verify(anyone, other.box, second, LoggedCodes(s.box).back()).Code(), "code_void");

  clock_.Advance(std::chrono::seconds(601));
  Reply late = Verify(anyone, s.box, second, LoggedCodes(s.box).back());
  EXPECT_EQ(late.status, 403);
  EXPECT_EQ(late.Code(), "code_expired");
  EXPECT_EQ(late.Header("Set-Cookie"), "");
}

TEST_F(CheckTest, CodeRequestsPerBoxAreBounded) {
  Shared s = ShareBox(), other = ShareBox();
  Client anyone(srv_->Origin(), "");
  // Whatever the address, so that the bound says nothing about it.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(AskCode(anyone, s.box, i % 2 ? kRecipient : "ann@example.org").status, 200) << i;
  Reply busy = AskCode(anyone, s.box, kRecipient);
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.Code(), "rate_limited");
  EXPECT_EQ(busy.Header("Retry-After"), "3600");
  EXPECT_EQ(AskCode(anyone, s.box, "ann@example.org").status, 429);
  EXPECT_EQ(LoggedCodes(s.box).size(), 2u);
  EXPECT_EQ(AskCode(anyone, other.box, kRecipient).status, 200);  // another box has its own bound
  clock_.Advance(std::chrono::hours(1));
  EXPECT_EQ(AskCode(anyone, s.box, kRecipient).status, 200);
}

TEST_F(CheckTest, OffLetsAnyoneWithTheLinkRead) {
  Start(false);
  Shared s = ShareBox();
  Client anyone(srv_->Origin(), "");
  EXPECT_EQ(anyone.Get(Base(s.box) + "/check").JSON()["passed"], true);
  EXPECT_EQ(anyone.Get(Base(s.box) + "/files/" + s.file + "/chunks/0").body, s.chunk);
  EXPECT_EQ(AskCode(anyone, s.box, kRecipient).status, 404);
  EXPECT_TRUE(LoggedCodes(s.box).empty());
}

TEST_F(CheckTest, BoxesThatAreNotSharedSayWhyBeforeAnyCheck) {
  Client anyone(srv_->Origin(), "");
  std::string unknown = testing::NewTestID();
  EXPECT_EQ(anyone.Get(Base(unknown) + "/check").status, 404);
  EXPECT_EQ(AskCode(anyone, unknown, kRecipient).status, 404);
  Shared s = ShareBox();
  clock_.Advance(std::chrono::hours(49));
  EXPECT_EQ(anyone.Get(Base(s.box) + "/check").Code(), "expired");
  EXPECT_EQ(AskCode(anyone, s.box, kRecipient).Code(), "expired");
}

TEST(OneTimeCodeTest, SixDigitsSpreadOverTheWholeRange) {
  std::set<std::string> seen;
  int low_half = 0;
  for (int i = 0; i < 2000; ++i) {
    auto c = NewOneTimeCode();
    ASSERT_TRUE(c) << c.error().Text();
    ASSERT_EQ(c->size(), 6u);
    ASSERT_TRUE(std::all_of(c->begin(), c->end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << *c;
    seen.insert(*c);
    low_half += (*c)[0] < '5';
  }
  EXPECT_GT(seen.size(), 1990u);
  // Far from either end: 1000 expected, off by more than 150 about once in 10^11.
  EXPECT_GT(low_half, 850);
  EXPECT_LT(low_half, 1150);
}

TEST(CookieValuesTest, FindsEveryValueOfTheName) {
  struct Case {
    const char* header;
    std::vector<std::string> want;
  } cases[] = {
      {"kavelo_recipient=abc", {"abc"}},
      {"a=1; kavelo_recipient=abc; b=2", {"abc"}},
      {"kavelo_recipient=abc;kavelo_recipient=def", {"abc", "def"}},
      {"xkavelo_recipient=abc; kavelo_recipientx=def", {}},
      {"kavelo_recipient", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CookieValues(c.header, "kavelo_recipient"), c.want) << c.header;
}

}  // namespace
}  // namespace kavelo::devserver
