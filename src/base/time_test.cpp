/*
 * Compares the formatters and parsers with fixed Unix seconds, so the expected instants do not
 * come from the calendar code under test. Rejected texts are tested alongside accepted ones.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace kavelo {
namespace {

using namespace std::chrono;

// The cast keeps this compiling where system_clock is coarser than nanoseconds.
Time At(int64_t unix_seconds, int64_t nanos = 0) {
  return Time(duration_cast<Time::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

TEST(Time, FormatRFC3339) {
  EXPECT_EQ(FormatRFC3339(At(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(At(1767254700)), "2026-01-01T08:05:00Z");
  EXPECT_EQ(FormatRFC3339(At(1767254700, 250000000)), "2026-01-01T08:05:00.25Z");
  // 2000 is divisible by 100 but also by 400, so it has a leap day.
  EXPECT_EQ(FormatRFC3339(At(951782400)), "2000-02-29T00:00:00Z");
}

TEST(Time, ParseRFC3339) {
  // The four texts name the same second in different notations: 03:05 at -05:00 is 08:05 in UTC.
  struct Case {
    const char* text;
    Time want;
  } ok[] = {
      {"2026-01-01T08:05:00Z", At(1767254700)},
      {"2026-01-01T09:05:00+01:00", At(1767254700)},
      {"2026-01-01t08:05:00.5z", At(1767254700, 500000000)},
      {"2026-01-01T03:05:00.000000001-05:00", At(1767254700, 1)},
  };
  for (auto& c : ok) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t, c.want) << c.text;
  }
  // Among the faults are a missing offset, 30 February, hour 24, a point without digits, an offset
  // without a colon and a trailing character.
  for (const char* bad : {"", "2026-01-01", "2026-01-01T08:05:00", "2026-02-30T00:00:00Z", "2026-01-01T24:00:00Z",
                          "2026-01-01T08:05:00.Z", "2026-01-01T08:05:00+0100", "2026-01-01T08:05:00Zx",
                          // beyond what a Time holds, rather than wrapped around
                          "1013-01-01T08:05:00Z", "9999-12-31T23:59:59Z", "1677-01-01T00:00:00Z"})
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  // 64 bits of nanoseconds run out in April 2262, so this lies just inside the limit.
  auto edge = ParseRFC3339("2261-12-31T23:59:59Z");  // still within reach
  ASSERT_TRUE(edge);
  EXPECT_EQ(FormatRFC3339(*edge), "2261-12-31T23:59:59Z");
  auto round = ParseRFC3339(FormatRFC3339(At(1767254700, 123456789)));
  EXPECT_EQ(*round, At(1767254700, 123456789));
}

TEST(Time, HTTPDates) {
  Time want = At(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(FormatHTTPDate(want), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The same instant in the three accepted formats; the asctime text has two spaces before its
  // one-digit day.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    auto t = ParseHTTPDate(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, want) << text;
  }
  // The last text is well formed but too far ahead for a Time, so it fails in the range check, not
  // in the reading.
  for (const char* bad : {"", "06 Nov 1994", "Sun, 06 Nov 1994 08:49:37 UTC", "Xyz, 06 Nov 1994 08:49:37 GMT",
                          "Fri, 31 Dec 9999 23:59:59 GMT"})
    EXPECT_FALSE(ParseHTTPDate(bad)) << bad;
}

}  // namespace
}  // namespace kavelo
