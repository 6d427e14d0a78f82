/*
 * Checks how refused answers become api::Error records, with no server involved. Fixed Retry-After
 * texts go through retryAfter, and responses built in memory go through errorFrom, whose errors
 * are then judged by Transient. Each table row carries its own expected values, so a new case is a
 * new row.
 */
#include "api/request.h"

#include <gtest/gtest.h>

namespace kavelo::api {
namespace {

using namespace std::chrono_literals;

// The clock is fixed at noon because date forms are measured against it: 12:02:00 minus 12:00:00
// gives 120s. The rows cover the three date layouts HTTP allows, and both sides of the upper
// bound, 999999 and 1000000.
TEST(RetryAfter, SecondsOrHTTPDate) {
  Time now = *ParseRFC3339("2026-03-01T12:00:00Z");
  struct Case {
    std::string value;
    std::chrono::nanoseconds want;
  };
  std::vector<Case> cases = {
      {"", 0s},
      {"  ", 0s},
      {"120", 120s},
      {" 30 ", 30s},
      {"0", 0s},
      {"999999", 999999s},
      {"0000120", 120s},
      {"1000000", 0s},
      {"-5", 0s},
      {"+5", 0s},
      {"1.5", 0s},
      {"soon", 0s},
      {"Sun, 01 Mar 2026 12:02:00 GMT", 120s},
      {"Sunday, 01-Mar-26 12:00:30 GMT", 30s},
      {"Sun Mar  1 12:01:00 2026", 60s},
      {"Sun, 01 Mar 2026 11:00:00 GMT", 0s},  // past
  };
  for (const auto& c : cases) EXPECT_EQ(retryAfter(c.value, now), c.want) << '"' << c.value << '"';
}

http::Response Answer(int status, std::string body, http::Headers headers = {}) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(ErrorFrom, ReadsTheServersErrorBody) {
  struct Case {
    const char* name;
    http::Response resp;
    int status;
    std::string code;
    std::vector<int64_t> missing;
    std::chrono::nanoseconds wait;
    bool transient;
  };
  // A "missing" list of the wrong type discards the server's code as well, so that row expects
  // "http_409", not "incomplete". Unknown members such as "x" are ignored. In the last row 70000
  // spaces push the object past the 65536 bytes that are looked at.
  std::vector<Case> cases = {
      {"503 with Retry-After", Answer(503, "", {{"Retry-After", "120"}}), 503, "http_503", {}, 120s, true},
      {"409 with a code", Answer(409, R"({"error":"version_conflict"})"), 409, "version_conflict", {}, 0s, false},
      {"404 empty", Answer(404, ""), 404, "http_404", {}, 0s, false},
      {"409 not JSON", Answer(409, "<html>conflict</html>"), 409, "http_409", {}, 0s, false},
      {"incomplete with missing", Answer(409, R"({"error":"incomplete","missing":[3,7],"x":1})"), 409, "incomplete",
       {3, 7}, 0s, false},
      {"empty code keeps http_", Answer(400, R"({"error":""})"), 400, "http_400", {}, 0s, false},
      {"code of the wrong type", Answer(400, R"({"error":5})"), 400, "http_400", {}, 0s, false},
      {"missing of the wrong type", Answer(409, R"({"error":"incomplete","missing":["3"]})"), 409, "http_409", {},
       0s, false},
      {"array body", Answer(500, R"(["error"])"), 500, "http_500", {}, 0s, true},
      {"429", Answer(429, R"({"error":"rate_limited"})", {{"Retry-After", "7"}}), 429, "rate_limited", {}, 7s, true},
      {"408", Answer(408, ""), 408, "http_408", {}, 0s, true},
      {"code beyond 64 KiB is not read", Answer(502, std::string(70000, ' ') + R"({"error":"late"})"), 502,
       "http_502", {}, 0s, true},
  };
  for (const auto& c : cases) {
    Err err = errorFrom(c.resp);
    const Error* e = AsError(err);
    // Stops the test here on null, since the checks below dereference e.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->status, c.status) << c.name;
    EXPECT_EQ(e->code, c.code) << c.name;
    EXPECT_EQ(e->missing, c.missing) << c.name;
    EXPECT_EQ(e->retry_after, c.wait) << c.name;
    EXPECT_EQ(Transient(*e), c.transient) << c.name;
    EXPECT_EQ(err.Text(), "api: " + c.code) << c.name;
  }
}

TEST(Transient, ByStatus) {
  // Status 0 stands for no answer at all and counts as worth retrying, like 408, 429 and the 5xx
  // range.
  for (int s : {0, 408, 429, 500, 502, 503, 599}) EXPECT_TRUE(Transient(Error(s, "x"))) << s;
  for (int s : {200, 400, 401, 403, 404, 409, 412, 413, 426, 499}) EXPECT_FALSE(Transient(Error(s, "x"))) << s;
  // Found through wrapping.
  Err wrapped = errors::Wrap("upload: %w", NewError(503, "http_503"));
  ASSERT_NE(AsError(wrapped), nullptr);
  EXPECT_EQ(AsError(wrapped)->status, 503);
}

}  // namespace
}  // namespace kavelo::api
