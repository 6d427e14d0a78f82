#include "graph/request.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "graph/graph_fixture.h"

namespace kavelo::graph {
namespace {

using namespace std::chrono_literals;

http::Response WithRetryAfter(std::string value) {
  http::Response r;
  r.status = 503;
  r.headers.Set("Retry-After", std::move(value));
  return r;
}

TEST(Wait, RetryAfterAndBackoff) {
  const Time now = SystemNow();
  struct Case {
    const char* name;
    Tuning tuning;
    std::optional<std::string> retry_after;
    int attempt;
    Duration min, max;
  };
  const Case cases[] = {
      {"zero seconds", keyTuning, "0", 1, 0s, 0s},
      {"capped seconds", keyTuning, "120", 1, 5s, 5s},
      {"seconds with white space", defaultTuning, " 7 ", 3, 7s, 7s},
      {"negative counts as unreadable", keyTuning, "-5", 1, 600ms, 900ms},
      {"garbage counts as unreadable", keyTuning, "soon", 2, 1200ms, 1500ms},
      {"date in the past", keyTuning, FormatHTTPDate(now - 1h), 1, 0s, 0s},
      {"date an hour ahead", keyTuning, FormatHTTPDate(now + 1h), 1, 5s, 5s},
      {"no header, first attempt", defaultTuning, std::nullopt, 1, 1s, 1500ms},
      {"no header, fourth attempt", defaultTuning, std::nullopt, 4, 8s, 8500ms},
      {"attempt 16 is capped", defaultTuning, std::nullopt, 16, 30s, 30500ms},
      {"attempt 40 waits as 16", defaultTuning, std::nullopt, 40, 30s, 30500ms},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 20; ++i) {
      http::Response r = c.retry_after ? WithRetryAfter(*c.retry_after) : http::Response{};
      Duration d = c.tuning.wait(c.retry_after ? &r : nullptr, c.attempt, now);
      EXPECT_GE(d, c.min) << c.name;
      EXPECT_LE(d, c.max) << c.name;
    }
  }
}

TEST(Wait, RFC850AndAsctimeDates) {
  const Time now = ParseHTTPDate("Sun, 06 Nov 1994 08:49:30 GMT").value();
  for (const char* date : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    http::Response r = WithRetryAfter(date);
    EXPECT_EQ(defaultTuning.wait(&r, 1, now), 7s) << date;
  }
}

TEST(StatusError, KindsAndText) {
  const std::pair<int, int> cases[] = {{401, KindUnauthorized}, {403, KindForbidden}, {404, KindNotFound},
                                       {410, KindNotFound},     {408, KindTransient}, {429, KindTransient},
                                       {500, KindTransient},    {502, KindTransient}, {503, KindTransient},
                                       {504, KindTransient},    {501, KindUnexpected}, {400, KindUnexpected},
                                       {409, KindUnexpected}};
  for (auto [status, kind] : cases) {
    EXPECT_EQ(KindOf(statusError(status)), kind) << status;
    EXPECT_EQ(busyStatus(status), kind == KindTransient) << status;
  }
  EXPECT_EQ(statusError(404).Text(), "graph: fout soort 4 (status 404)");
  EXPECT_EQ(KindOf(errors::Wrap("sleutel lezen: %w", statusError(403))), KindForbidden);
  EXPECT_EQ(KindOf(errors::New("iets anders")), 0);
  EXPECT_EQ(KindOf(Err()), 0);
}

TEST(IsDownloadURL, OnlyTLSOnSharePointHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"https://contoso.sharepoint.com/download?x=1", true},
      {"https://CONTOSO-my.SharePoint.COM:443/_layouts/15/download.aspx", true},
      {"http://contoso.sharepoint.com/download", false},
      {"https://user@contoso.sharepoint.com/download", false},
      {"https://contoso.sharepoint.com.evil.example/download", false},
      {"https://sharepoint.com/download", false},
      {"https://evilsharepoint.com/download", false},
      {"https://contoso.sharepoint.com:x/download", false},
      {"contoso.sharepoint.com/download", false},
      {"", false},
  };
  for (auto [url, want] : cases) EXPECT_EQ(isDownloadURL(url), want) << url;
}

TEST(Text, OnlyStrings) {
  RawObject o = *ParseRawObject(R"({"s":"tekst","n":12,"z":null,"o":{"a":1},"e":"a\"b"})");
  EXPECT_EQ(text(o, "s"), "tekst");
  EXPECT_EQ(text(o, "e"), "a\"b");
  EXPECT_EQ(text(o, "n"), "");
  EXPECT_EQ(text(o, "z"), "");
  EXPECT_EQ(text(o, "o"), "");
  EXPECT_EQ(text(o, "absent"), "");
  EXPECT_EQ(o.at("o"), R"({"a":1})");
}

TEST(ParseRawObject, RefusesAllButOneObject) {
  for (const char* t : {"null", "[1]", "\"x\"", "{\"a\":1", "{\"a\":1} {}", "", "12"})
    EXPECT_FALSE(ParseRawObject(t)) << t;
  auto o = ParseRawObject(" { \"a\" : [1, {\"b\": \"}\"}] , \"c\":true } ");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->at("a"), R"([1, {"b": "}"}])");
  EXPECT_EQ(o->at("c"), "true");
}

TEST(Sleep, EndsWithTheContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(sleep(ctx, 1h), errors::Canceled);
  EXPECT_FALSE(sleep(Context::Background(), 1ms));
}

class CallTest : public ::testing::Test {
 protected:
  GraphFakes fakes;
  TokenSource tokens = [](const Context&) -> Result<std::string> { return std::string("tok-1"); };
};

TEST_F(CallTest, SetsTheHeadersAndReturnsTheToken) {
  httplib::Headers seen;
  fakes.graph->Intercept([&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.status = 418;
    return true;
  });
  auto got = call(Context::Background(), *fakes.hc, tokens, "POST", std::string(kGraphBase) + "/me/sendMail",
                  "application/json", "{}");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->response.status, 418);
  EXPECT_EQ(got->token, "tok-1");
  EXPECT_EQ(seen.find("Authorization")->second, "Bearer tok-1");
  EXPECT_EQ(seen.find("Accept")->second, "application/json");
  EXPECT_EQ(seen.find("Content-Type")->second, "application/json");

  ASSERT_TRUE(call(Context::Background(), *fakes.hc, tokens, "GET", std::string(kGraphBase) + "/me", "", ""));
  EXPECT_EQ(seen.count("Content-Type"), 0u);
}

TEST_F(CallTest, FailuresOfTheTokenTheRequestAndTheTransport) {
  Err signin = errors::New("auth: niet ingelogd");
  auto got = call(Context::Background(), *fakes.hc, [&](const Context&) -> Result<std::string> { return signin; },
                  "GET", std::string(kGraphBase) + "/me", "", "");
  EXPECT_EQ(got.error(), signin);
  EXPECT_EQ(fakes.graph->Log().size(), 0u);

  got = call(Context::Background(), *fakes.hc, tokens, "GET", "not an address", "", "");
  auto* e = errors::As<Error>(got.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), KindUnexpected);
  EXPECT_EQ(e->status(), 0);

  // Nothing listens on port 1.
  got = call(Context::Background(), *fakes.hc, tokens, "GET", "https://127.0.0.1:1/v1.0/me", "", "");
  e = errors::As<Error>(got.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), KindTransient);
  EXPECT_EQ(e->status(), 0);
}

TEST_F(CallTest, CancelledInFlightGivesTheContextError) {
  std::promise<void> arrived;
  std::atomic<bool> once{false};
  fakes.graph->Intercept([&](const httplib::Request&, httplib::Response& res) {
    if (!once.exchange(true)) arrived.set_value();
    fakes.graph->server().WaitUntilStopped(10s);
    res.status = 200;
    return true;
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&, c = cancel] {
    arrived.get_future().wait();
    c();
  });
  auto got = call(ctx, *fakes.hc, tokens, "GET", std::string(kGraphBase) + "/me", "", "");
  canceller.join();
  EXPECT_EQ(got.error(), errors::Canceled);
  EXPECT_EQ(errors::As<Error>(got.error()), nullptr);
}

TEST_F(CallTest, ReadJSONTakesExactlyOneMebibyte) {
  auto body_of = [](size_t size) {
    std::string b = R"({"pad":")";
    b.append(size - b.size() - 2, 'x');
    b += "\"}";
    return b;
  };
  size_t size = kJSONLimit;
  fakes.graph->Intercept([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body_of(size), "application/json");
    return true;
  });
  for (auto [n, ok] : {std::pair{kJSONLimit, true}, std::pair{kJSONLimit + 1, false}}) {
    size = n;
    auto got = call(Context::Background(), *fakes.hc, tokens, "GET", std::string(kGraphBase) + "/me", "", "");
    ASSERT_TRUE(got);
    auto obj = readJSON(got->response);
    EXPECT_EQ(obj.has_value(), ok) << n;
    EXPECT_TRUE(got->response.body.empty());  // discarded
  }
}

TEST_F(CallTest, FetchPlainSendsNoTokenAndTheRange) {
  std::string address = fakes.sharepoint->Publish("0123456789");
  httplib::Headers seen;
  fakes.sharepoint->Intercept([&](const httplib::Request& req, httplib::Response&) {
    seen = req.headers;
    return false;
  });
  auto got = fetchPlain(Context::Background(), *fakes.hc, address, "bytes=2-4");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 206);
  EXPECT_EQ(got->body, "234");
  EXPECT_EQ(seen.count("Authorization"), 0u);
  // A download address is plain storage: neither a token nor an Accept
  // goes there (the HTTP client adds no catch-all Accept of its own).
  EXPECT_EQ(seen.count("Accept"), 0u);
  EXPECT_EQ(seen.find("Range")->second, "bytes=2-4");

  got = fetchPlain(Context::Background(), *fakes.hc, address, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(seen.count("Range"), 0u);
}

}  // namespace
}  // namespace kavelo::graph
