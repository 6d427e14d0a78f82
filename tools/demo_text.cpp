/*
 * Turns sizes and times into text: byte counts and local dates in Dutch notation, and a UTC
 * timestamp in one fixed layout. The functions share no state and can be called in any order.
 */
#include "demo_text.h"

#include <array>
#include <cstdio>
#include <chrono>

namespace kavelo::demo {

std::string FormatBytes(int64_t n) {
  static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  size_t unit = 0;
  v /= 1024;
  // Stops at the last unit, so larger sizes stay in TiB; 1572864 is divided twice and gives "1,5
  // MiB".
  while (v >= 1024 && unit + 1 < kUnits.size()) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

std::string ModifiedText(Time t) {
  // A default Time counts as "no time known" and gives an empty text, not a date.
  if (t == Time{}) return "";
  // The civil date from the calendar arithmetic of <chrono>, not gmtime_r,
  // so that the same code serves every system the demo is built for.
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch());
  // Floor, not truncation, keeps the clock part non-negative before 1970: -1 ms falls on day -1 at
  // 23:59:59.999.
  auto days = std::chrono::floor<std::chrono::days>(ms);
  std::chrono::year_month_day date{std::chrono::sys_days(days)};
  std::chrono::hh_mm_ss clock(ms - days);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return buf;
}

std::string FormatLocalDate(Time t) {
  static constexpr std::array<const char*, 12> kMonths = {"januari", "februari", "maart",     "april",
                                                           "mei",     "juni",     "juli",      "augustus",
                                                           "september", "oktober", "november", "december"};
  // The month counts from 1, hence the minus one below: month 3 gives "5 maart 2024 09:07".
  LocalTime l = ToLocal(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %s %d %02d:%02d", l.day, kMonths[static_cast<size_t>(l.month - 1)], l.year, l.hour,
                l.minute);
  return buf;
}

}  // namespace kavelo::demo
