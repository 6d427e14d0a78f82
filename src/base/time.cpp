/*
 * Converts between Time and its RFC 3339 and HTTP texts with integer calendar arithmetic; only
 * ToLocal depends on the process's time zone. Formatting splits a Time into days, seconds of the
 * day and nanoseconds, then turns the day number into a date. Parsing moves one position through
 * the text, fills a Fields and ends in FromFields, which checks the ranges and computes the
 * instant. A parser succeeds only when it has used up the whole text.
 */
#include "base/time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace kavelo {

namespace {

// Indexed by weekday with 0 for Sunday, as FormatHTTPDate computes it. The parser compares with
// the same names, case included.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

Err Bad(std::string_view what, std::string_view text) {
  return errors::New(fmt::format("tijd: ongeldige {} \"{}\"", what, text));
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm), so that no time-zone state is involved.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day comes last: January and February belong to
  // the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: year -1
  // falls in era -1, with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. That date has era 4, yoe 369 and doy 306, so doe is 135080 and the sum comes to 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, since it indexes the table.
int DaysIn(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : d[m - 1];
}

// The numbers as read from a text, not yet checked against the calendar. offset_seconds is
// positive east of UTC.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int offset_seconds = 0;
};

Result<Time> FromFields(const Fields& f, std::string_view text) {
  // The month is tested before DaysIn uses it as an index. Digits never yields a negative number,
  // so the clock fields need only an upper limit; a leap second written as 60 is refused.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysIn(f.year, f.month) || f.hour > 23 ||
      f.minute > 59 || f.second > 59)
    return Bad("tijd", text);
  int64_t days = DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  // The offset is subtracted to reach UTC: 09:05 at +01:00 becomes 08:05.
  int64_t secs = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offset_seconds;
  // A Time counts nanoseconds in 64 bits: about the years 1678 to 2261 fit,
  // anything further out is refused rather than wrapped around.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  // The limit is one second short of the full range, so that adding up to 999999999 nanoseconds
  // below cannot overflow.
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return Bad("tijd", text);
  auto d = std::chrono::seconds(secs) + std::chrono::nanoseconds(f.nanos);
  // Where system_clock ticks more coarsely than a nanosecond, the extra digits are cut off here.
  return Time(std::chrono::duration_cast<Time::duration>(d));
}

// Reads exactly n digits at pos.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Written only after all n digits matched, so a failure leaves both pos and out as they were.
  out = v;
  pos += n;
  return true;
}

// Matches exactly, case included, and moves pos only on success. pos may equal the length of s but
// not exceed it, because substr would then throw.
bool Lit(std::string_view s, size_t& pos, std::string_view lit) {
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

// 1 to 12, or 0 for an unknown name, which ParseHTTPDate takes as a failure.
int MonthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (m == kMonths[i]) return i + 1;
  return 0;
}

// days may be negative, for dates before 1970; secs_of_day stays within 0 to 86399 and nanos
// within 0 to 999999999.
struct Civil {
  int64_t days;
  int64_t secs_of_day;
  int64_t nanos;
};

Civil Split(Time t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t nanos = ns % 1000000000;
  // Remainders of negative numbers are negative, so one unit is borrowed here and again for the
  // day. One nanosecond before 1970 gives nanos 999999999, second 86399 and day -1.
  if (nanos < 0) {
    nanos += 1000000000;
    secs -= 1;
  }
  int64_t days = secs / 86400;
  int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  return {days, sod, nanos};
}

// The inverse of DaysFromCivil, with the same years that start in March.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe, so that dividing by 365 gives the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March: 0 is March, 10 is January, and the latter moves the year up by
  // one below.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

Time SystemNow() { return std::chrono::system_clock::now(); }

std::string FormatRFC3339(Time t) {
  Civil c = Split(t);
  int y, m, d;
  CivilFromDays(c.days, y, m, d);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, c.secs_of_day / 3600,
                                (c.secs_of_day / 60) % 60, c.secs_of_day % 60);
  if (c.nanos != 0) {
    // Padded to nine digits before the zeros are trimmed, since leading zeros carry the value: 5
    // milliseconds must give "005", not "5".
    std::string frac = fmt::format("{:09d}", c.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += "Z";
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  Fields f;
  size_t p = 0;
  auto sep = [&](char a, char b) {
    if (p < s.size() && (s[p] == a || s[p] == b)) {
      ++p;
      return true;
    }
    return false;
  };
  if (!Digits(s, p, 4, f.year) || !sep('-', '-') || !Digits(s, p, 2, f.month) || !sep('-', '-') ||
      !Digits(s, p, 2, f.day) || !sep('T', 't') || !Digits(s, p, 2, f.hour) || !sep(':', ':') ||
      !Digits(s, p, 2, f.minute) || !sep(':', ':') || !Digits(s, p, 2, f.second))
    return Bad("tijd", s);
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    int64_t nanos = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits after the ninth are read but dropped, so a long fraction is truncated and cannot
      // overflow nanos.
      if (p - start < 9) nanos = nanos * 10 + (s[p] - '0');
      ++p;
    }
    size_t n = p - start;
    if (n == 0) return Bad("tijd", s);
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times.
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    f.nanos = nanos;
  }
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om;
    if (!Digits(s, p, 2, oh) || !sep(':', ':') || !Digits(s, p, 2, om) || oh > 23 || om > 59)
      return Bad("tijd", s);
    f.offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    // A time without "Z" or an offset names no definite instant, so it is refused.
    return Bad("tijd", s);
  }
  if (p != s.size()) return Bad("tijd", s);
  return FromFields(f, s);
}

std::string FormatHTTPDate(Time t) {
  Civil c = Split(t);
  int y, m, d;
  CivilFromDays(c.days, y, m, d);
  // 4 stands for Thursday, and the other 7 keeps the sum positive before 1970: day -1 gives (-1 +
  // 11) % 7 = 3, a Wednesday.
  int wd = static_cast<int>(((c.days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[wd], d, kMonths[m - 1], y,
                     c.secs_of_day / 3600, (c.secs_of_day / 60) % 60, c.secs_of_day % 60);
}

Result<Time> ParseHTTPDate(std::string_view s) {
  Fields f;
  size_t p = 0;
  // clock and month both advance p, so they must stand in the && chains below in the order of the
  // text.
  auto clock = [&]() {
    return Digits(s, p, 2, f.hour) && Lit(s, p, ":") && Digits(s, p, 2, f.minute) && Lit(s, p, ":") &&
           Digits(s, p, 2, f.second);
  };
  auto month = [&]() {
    if (p + 3 > s.size()) return false;
    f.month = MonthIndex(s.substr(p, 3));
    p += 3;
    return f.month != 0;
  };
  size_t comma = s.find(',');
  // The position of the comma tells the formats apart: 3 after a short day name, further on after
  // a long one, and none at all in asctime.
  if (comma == 3) {  // IMF-fixdate
    bool day_ok = false;
    for (auto* d : kDays) day_ok |= s.substr(0, 3) == d;
    p = 4;
    if (day_ok && Lit(s, p, " ") && Digits(s, p, 2, f.day) && Lit(s, p, " ") && month() && Lit(s, p, " ") &&
        Digits(s, p, 4, f.year) && Lit(s, p, " ") && clock() && Lit(s, p, " GMT") && p == s.size())
      return FromFields(f, s);
    return Bad("HTTP-datum", s);
  }
  if (comma != std::string_view::npos) {  // RFC 850
    bool day_ok = false;
    for (auto* d : kLongDays) day_ok |= s.substr(0, comma) == d;
    p = comma + 1;
    int yy;
    if (day_ok && Lit(s, p, " ") && Digits(s, p, 2, f.day) && Lit(s, p, "-") && month() && Lit(s, p, "-") &&
        Digits(s, p, 2, yy) && Lit(s, p, " ") && clock() && Lit(s, p, " GMT") && p == s.size()) {
      // Two-digit years: the nearest century that is not more than 50 years ahead.
      f.year = yy < 70 ? 2000 + yy : 1900 + yy;
      return FromFields(f, s);
    }
    return Bad("HTTP-datum", s);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  bool day_ok = false;
  for (auto* d : kDays) day_ok |= s.substr(0, 3) == d;
  p = 3;
  // day_ok has to come first: it ensures at least three characters, without which Lit would start
  // beyond the end and throw.
  if (!day_ok || !Lit(s, p, " ") || !month() || !Lit(s, p, " ")) return Bad("HTTP-datum", s);
  // asctime pads a day below 10 with a second space, so one digit follows here instead of two.
  if (p < s.size() && s[p] == ' ') {
    ++p;
    int d1;
    if (!Digits(s, p, 1, d1)) return Bad("HTTP-datum", s);
    f.day = d1;
  } else if (!Digits(s, p, 2, f.day)) {
    return Bad("HTTP-datum", s);
  }
  if (Lit(s, p, " ") && clock() && Lit(s, p, " ") && Digits(s, p, 4, f.year) && p == s.size())
    return FromFields(f, s);
  return Bad("HTTP-datum", s);
}

LocalTime ToLocal(Time t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  detail::LocalFields(tt, tm);
  // tm counts years from 1900 and months from 0; its weekday already starts at 0 for Sunday.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

}  // namespace kavelo
