// Wall-clock time as it crosses every boundary: RFC 3339 texts and HTTP dates.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kavelo {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
// The clock of a module; tests give a fixed or stepping one.
using Clock = std::function<Time()>;

Time SystemNow();

// RFC 3339 in UTC ("2026-01-01T08:05:00Z"), with the fractional seconds only
// when they are not zero, trailing zeros removed ("...:00.25Z").
std::string FormatRFC3339(Time t);
// RFC 3339 with "Z" or a numeric offset, optional fractional seconds (up to
// nanoseconds). Lower-case "t" and "z" are accepted as the RFC allows.
Result<Time> ParseRFC3339(std::string_view text);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHTTPDate(Time t);
// IMF-fixdate, RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994").
Result<Time> ParseHTTPDate(std::string_view text);

// Broken-down local time of t in the process's time zone (for texts shown to
// people, such as a mail's expiry date).
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // month 1-12, weekday 0 = Sunday
};
LocalTime ToLocal(Time t);

namespace detail {
// The local calendar fields of t and their offset from UTC in seconds (the
// operating system's part of ToLocal and of the log's time stamps).
long LocalFields(std::time_t t, std::tm& out);
}  // namespace detail

}  // namespace kavelo
