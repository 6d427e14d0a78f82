/*
 * Pins the exact wording, dates and name cleaning of the share mail, then drives the mailer
 * against a fake Graph. The free functions are checked with fixed inputs and outputs, while the
 * fixture tests send through NewMailer and read back the mails and requests that the fake
 * recorded. The time zone is set during static initialisation, because the expected dates hold for
 * one zone only.
 */
#include "graph/mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/json.h"
#include "graph/graph_fixture.h"

namespace kavelo::graph {
namespace {

// The mail's dates are local time; the expected texts are Amsterdam's. Set
// before main, so before anything asks for local time.
const bool kZoneSet = [] {
  // The last argument replaces a TZ that the environment already has; tzset then makes the C
  // library take the new value over.
  setenv("TZ", "Europe/Amsterdam", 1);
  tzset();
  return true;
}();

TEST(CleanName, Table) {
  ASSERT_TRUE(kZoneSet);
  // The cases include a run of separators that gives one space, a trailing separator that gives
  // none, input that cleans to nothing, and no-break and ideographic spaces at the ends.
  const std::pair<std::string, std::string> cases[] = {
      {"Anna\tde\aVries", "Anna de Vries"},
      {"  Anna  ", "Anna"},
      {"Anna\r\n\r\nde Vries", "Anna de Vries"},
      {"Anna\u2028de\u2029Vries", "Anna de Vries"},
      {"Anna\u0085Vries\u007f", "Anna Vries"},
      {"\x01\x02\t\n", ""},
      {"\u00a0Jürgen Müller\u3000", "Jürgen Müller"},
      {std::string(150, 'a'), std::string(100, 'a')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanName(in), want) << in;
  // 100 code points, not bytes.
  std::string accents;
  // Each accented letter takes two bytes in UTF-8, so the 100 that stay of the 120 make 200 bytes.
  for (int i = 0; i < 120; ++i) accents += "é";
  EXPECT_EQ(cleanName(accents).size(), 200u);
}

TEST(FormatDate, DutchMonthsInLocalTime) {
  // Winter time is UTC+1, so 08:05 becomes 09:05. The hour is padded to two digits, the day is
  // not.
  EXPECT_EQ(formatDate(ParseRFC3339("2026-01-01T08:05:00Z").value()), "1 jan 2026, 09:05");
  EXPECT_EQ(formatDate(ParseRFC3339("2025-03-05T13:30:00Z").value()), "5 mrt 2025, 14:30");
  EXPECT_EQ(formatDate(ParseRFC3339("2025-10-31T22:59:00Z").value()), "31 okt 2025, 23:59");
  // Summer time is UTC+2, so 22:00 on 31 May is midnight on 1 June: the day and the month must
  // both come from local time.
  EXPECT_EQ(formatDate(ParseRFC3339("2025-05-31T22:00:00Z").value()), "1 jun 2025, 00:00");
}

TEST(Body, ExactText) {
  ShareMail m;
  // Body does not use this field; the exact comparison would fail if the address ever turned up in
  // the text.
  m.to = "ontvanger@example.nl";
  m.link = "https://kavelo.example/d/4f6e0a7c-1d2b-4c3d-8e9f-0a1b2c3d4e5f#k=abc";
  m.expires_at = ParseRFC3339("2026-01-01T08:05:00Z").value();
  m.sender_name = "Anna de Vries";
  const std::string want =
      "Beste ontvanger,\r\n"
      "\r\n"
      "Ik heb via Kavelo versleutelde bestanden voor je klaargezet.\r\n"
      "\r\n"
      "Open deze link om de bestanden te downloaden:\r\n"
      "https://kavelo.example/d/4f6e0a7c-1d2b-4c3d-8e9f-0a1b2c3d4e5f#k=abc\r\n"
      "\r\n"
      "De link werkt tot 1 jan 2026, 09:05. Daarna worden de bestanden verwijderd.\r\n"
      "\r\n"
      "Zo werkt het:\r\n"
      "1. Open de link en vul dit e-mailadres in.\r\n"
      "2. Je ontvangt per e-mail een eenmalige code van zes cijfers.\r\n"
      "3. Vul de code in en download de bestanden.\r\n"
      "\r\n"
      "De bestanden zijn bij mij versleuteld en worden pas in jouw browser ontsleuteld.\r\n"
      "Stuur deze link niet door: de sleutel zit in de link.\r\n"
      "\r\n"
      "Met vriendelijke groet,\r\n"
      "Anna de Vries";
  EXPECT_EQ(Body(m), want);
}

class MailerTest : public ::testing::Test {
 protected:
  ShareMail Mail(std::string sender) {
    ShareMail m;
    m.to = "ontvanger@example.nl";
    m.link = "https://kavelo.example/d/x#k=y";
    m.expires_at = ParseRFC3339("2026-01-01T08:05:00Z").value();
    m.sender_name = std::move(sender);
    return m;
  }
  // With too few mails the EXPECT records a failure and an empty value comes back, so the test
  // goes on without reading past the end.
  json::Value Sent(size_t i = 0) {
    auto mails = fakes.graph->Mails();
    EXPECT_GT(mails.size(), i);
    return mails.size() > i ? json::Parse(mails[i].body).value() : json::Value();
  }

  GraphFakes fakes;
  // Must stay below fakes: members are initialised in declaration order, and this initialiser
  // reads fakes.hc.
  std::shared_ptr<Mailer> mailer =
      NewMailer([](const Context&) -> Result<std::string> { return std::string("graph-tok"); }, fakes.hc);
};

TEST_F(MailerTest, SendsTheMessageFromTheUsersMailbox) {
  ASSERT_FALSE(mailer->SendShareMail(Context::Background(), Mail("Anna\tde Vries")));
  EXPECT_EQ(fakes.graph->Mails()[0].authorization, "Bearer graph-tok");
  EXPECT_EQ(fakes.graph->Mails()[0].content_type, "application/json");
  // The mail was sent with a tab in the sender name, yet the expected body has a space, so this
  // also shows that the name is cleaned before Body runs.
  json::Value want = {
      {"message",
       {{"subject", "Ik deel bestanden met je via Kavelo"},
        {"body", {{"contentType", "Text"}, {"content", Body(Mail("Anna de Vries"))}}},
        {"toRecipients", json::Value::array({{{"emailAddress", {{"address", "ontvanger@example.nl"}}}}})}}},
      {"saveToSentItems", true},
  };
  EXPECT_EQ(json::Write(Sent()), json::Write(want));
  EXPECT_EQ(fakes.graph->Count("GET", "/v1.0/me"), 0);
}

TEST_F(MailerTest, LooksTheSenderUp) {
  // The given sender and the display name both clean to nothing, so the lookup starts and moves on
  // to the mail address.
  fakes.graph->SetProfile("\x07", "anna@contoso.nl", "anna@contoso.onmicrosoft.com");
  ASSERT_FALSE(mailer->SendShareMail(Context::Background(), Mail("\x01\x02")));
  EXPECT_TRUE(Sent()["message"]["body"]["content"].get<std::string>().ends_with("groet,\r\nanna@contoso.nl"));
  EXPECT_EQ(fakes.graph->Log()[0], "GET /v1.0/me?$select=displayName,mail,userPrincipalName");

  fakes.graph->SetProfile("", "", "");
  Err e = mailer->SendShareMail(Context::Background(), Mail(""));
  ASSERT_TRUE(errors::As<Error>(e));
  EXPECT_EQ(errors::As<Error>(e)->kind(), KindUnexpected);
  EXPECT_EQ(errors::As<Error>(e)->status(), 200);
  // Still the one mail from the first half of the test: without a name nothing is sent.
  EXPECT_EQ(fakes.graph->Mails().size(), 1u);
}

TEST_F(MailerTest, NeverRetries) {
  std::atomic<int> sends{0};
  fakes.graph->Intercept([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/v1.0/me/sendMail") return false;
    ++sends;
    res.status = 429;
    // A wait of zero seconds invites an immediate second attempt, which makes the count of one
    // below meaningful.
    res.set_header("Retry-After", "0");
    return true;
  });
  Err e = mailer->SendShareMail(Context::Background(), Mail("Anna"));
  EXPECT_EQ(KindOf(e), KindTransient);
  EXPECT_EQ(sends.load(), 1);
}

TEST_F(MailerTest, RejectedTokenIsKindUnauthorized) {
  fakes.graph->AcceptTokens([](const std::string&) { return false; });
  EXPECT_EQ(KindOf(mailer->SendShareMail(Context::Background(), Mail("Anna"))), KindUnauthorized);
  // An empty sender makes the profile request the first to be rejected, while the line above is
  // rejected at sendMail; both paths must report the same kind.
  EXPECT_EQ(KindOf(mailer->SendShareMail(Context::Background(), Mail(""))), KindUnauthorized);
}

}  // namespace
}  // namespace kavelo::graph
