#include "demo_text.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace kavelo::demo {

std::string FormatBytes(int64_t n) {
  static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  size_t unit = 0;
  v /= 1024;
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
  if (t == Time{}) return "";
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch());
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
  return buf;
}

std::string FormatLocalDate(Time t) {
  static constexpr std::array<const char*, 12> kMonths = {"januari", "februari", "maart",     "april",
                                                           "mei",     "juni",     "juli",      "augustus",
                                                           "september", "oktober", "november", "december"};
  LocalTime l = ToLocal(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %s %d %02d:%02d", l.day, kMonths[static_cast<size_t>(l.month - 1)], l.year, l.hour,
                l.minute);
  return buf;
}

}  // namespace kavelo::demo
