/*
 * Converts date-time doubles to and from calendar fields, Unix time and text. A double is a count
 * of days from 1899-12-30 plus the time of day as a fraction, with no time zone of its own; only
 * the two Unix conversions consult the system's zone. Most functions pass through EncodeDateTime
 * and DecodeDateTime, which rest on a pair of inverse day-count helpers. The value 0 doubles as
 * "no date": it is formatted as empty text, and the parser returns it for text it rejects.
 */
#include "common/DateTime.h"

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace orl {
namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and month offsets are the same in
  // every year. January 2026 belongs to year 2025 here.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0, 1 April (153 * 1 + 2) / 5 = 31, and 1
  // January (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era always has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. On the last day of an era, 146096,
  // they give (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Fields may lie outside their usual range, as day and time are simply added up: day 0 is the last
// day of the previous month, and hour 24 is midnight of the next day.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Normalise the month so that rolled-over months count into the year.
  int m0 = month - 1;
  // Integer division truncates towards zero, so negative months need their own branch: month 0
  // gives m0 = -1 and -(12 / 12) = -1, December of the year before.
  year += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 = ((m0 % 12) + 12) % 12;
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(m0 + 1), 1) + (day - 1) + kUnixEpochDays;
  const double fraction = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  return static_cast<double>(days) + fraction;
}

void DecodeDateTime(double dt, std::tm& out, int* millisecond) {
  // Round to the millisecond first so that 10:00:00 stored as 09:59:59.9999999 reads back as 10:00:00.
  const double totalMs = std::round(dt * 86400000.0);
  // Floor keeps the time of day positive before 1899-12-30: -0.25 becomes day -1 with 64800000 ms,
  // which is 18:00.
  std::int64_t days = static_cast<std::int64_t>(std::floor(totalMs / 86400000.0));
  std::int64_t ms = static_cast<std::int64_t>(totalMs - static_cast<double>(days) * 86400000.0);
  int y;
  unsigned m, d;
  CivilFromDays(days - kUnixEpochDays, y, m, d);
  out = std::tm{};
  out.tm_year = y - 1900;
  out.tm_mon = static_cast<int>(m) - 1;
  out.tm_mday = static_cast<int>(d);
  out.tm_hour = static_cast<int>(ms / 3600000);
  out.tm_min = static_cast<int>(ms / 60000 % 60);
  out.tm_sec = static_cast<int>(ms / 1000 % 60);
  // The remainder can be as low as -6, and adding 11 keeps it positive while shifting day 0 to 4,
  // Thursday.
  out.tm_wday = static_cast<int>(((days - kUnixEpochDays) % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  out.tm_isdst = -1;
  if (millisecond) *millisecond = static_cast<int>(ms % 1000);
}

double DateTimeFromUnixMicros(std::int64_t micros) {
  // Rounds down for negative input too, so rest stays within 0 to 999999: -1 gives second -1 and
  // rest 999999.
  const std::time_t secs = static_cast<std::time_t>(micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000);
  const std::int64_t rest = micros - static_cast<std::int64_t>(secs) * 1000000;
  std::tm local{};
  localtime_r(&secs, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec) +
         static_cast<double>(rest) / 86400000000.0;
}

// Reads dt as local time and drops the milliseconds. With tm_isdst at -1, mktime decides whether
// summer time applies.
std::int64_t UnixSecondsFromDateTime(double dt) {
  std::tm t{};
  DecodeDateTime(dt, t);
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&t));
}

std::string FormatDateTime(double dt) {
  if (dt == 0) return {};
  std::tm t{};
  DecodeDateTime(dt, t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// The day is cut to the length of the target month, so 31 January plus one month is 28 or 29
// February. Going back a month from there does not restore the 31st.
double IncMonth(double dt, int months) {
  std::tm t{};
  int ms = 0;
  DecodeDateTime(dt, t, &ms);
  int total = t.tm_year + 1900;
  int month0 = t.tm_mon + months;
  total += month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
  month0 = ((month0 % 12) + 12) % 12;
  const int day = std::min(t.tm_mday, DaysInMonth(total, month0 + 1));
  return EncodeDateTime(total, month0 + 1, day, t.tm_hour, t.tm_min, t.tm_sec, ms);
}

double DateOf(double dt) { return std::floor(dt); }

namespace {

// A cursor over the text of a date-time being parsed.
struct DateCursor {
  std::string_view s;
  std::size_t i = 0;

  bool AtEnd() const { return i == s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[i]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++i;
    return true;
  }
  // Reads minDigits..maxDigits decimal digits; nothing is consumed when there are too few.
  bool Number(int minDigits, int maxDigits, int& value, int* digitsRead = nullptr) {
    // Works on a copy of the position, which is stored only after the length check passes.
    std::size_t j = i;
    int v = 0;
    while (j < s.size() && j - i < static_cast<std::size_t>(maxDigits) && s[j] >= '0' && s[j] <= '9')
      v = v * 10 + (s[j++] - '0');
    const int n = static_cast<int>(j - i);
    if (n < minDigits) return false;
    i = j;
    value = v;
    if (digitsRead) *digitsRead = n;
    return true;
  }
  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t') ++i;
  }
};

// "H:MM[:SS[.fff]][ AM|PM]" at the cursor. False when the text is not a time or is out of range.
bool ParseTimeOfDay(DateCursor& c, int& hour, int& minute, int& second, int& millisecond) {
  second = 0;
  millisecond = 0;
  if (!c.Number(1, 2, hour) || !c.Take(':') || !c.Number(2, 2, minute)) return false;
  if (c.Take(':')) {
    if (!c.Number(2, 2, second)) return false;
    if (c.Take('.') || c.Take(',')) {
      // Nine digits still fit an int. Scaling to three makes "5" 500 ms and cuts "123456" to 123
      // ms.
      int fraction = 0, digits = 0;
      if (!c.Number(1, 9, fraction, &digits)) return false;
      while (digits > 3) {
        fraction /= 10;
        --digits;
      }
      while (digits < 3) {
        fraction *= 10;
        ++digits;
      }
      millisecond = fraction;
    }
  }
  c.SkipBlanks();
  if (!c.AtEnd()) {
    const std::string_view rest = c.s.substr(c.i);
    if (rest.size() != 2 || (rest[1] != 'M' && rest[1] != 'm')) return false;
    const bool pm = rest[0] == 'P' || rest[0] == 'p';
    if (!pm && rest[0] != 'A' && rest[0] != 'a') return false;
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0 and 12 PM stays 12, because 12 % 12 is 0 before the 12 is added.
    hour = hour % 12 + (pm ? 12 : 0);
    c.i = c.s.size();
  }
  return hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

// Accepts "2026-12-14", "12/14/2026" and "14.12.2026", each with an optional time after a blank or
// a T. The separator alone decides between month first and day first.
double ParseDateTime(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  DateCursor c{s};
  int year = 0, month = 0, day = 0, yearDigits = 0;
  int first = 0, firstDigits = 0;
  if (!c.Number(1, 4, first, &firstDigits)) return 0;
  if (firstDigits == 4 && c.Take('-')) {  // ISO: year first
    year = first;
    yearDigits = 4;
    if (!c.Number(2, 2, month) || !c.Take('-') || !c.Number(2, 2, day)) return 0;
  } else if (firstDigits <= 2 && (c.Peek() == '/' || c.Peek() == '.')) {
    const char sep = c.Peek();
    c.Take(sep);
    int second = 0;
    if (!c.Number(1, 2, second) || !c.Take(sep) || !c.Number(2, 4, year, &yearDigits) || yearDigits == 3) return 0;
    if (sep == '/') {  // US: month first
      month = first;
      day = second;
    } else {  // European: day first
      day = first;
      month = second;
    }
  } else {
    return 0;
  }
  // Two-digit years 00 to 49 become 2000 to 2049, and 50 to 99 become 1950 to 1999.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  // The month is checked before DaysInMonth, which uses it as a table index.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!c.AtEnd()) {
    if (!(c.Take('T') || c.Take(' ') || c.Take('\t'))) return 0;
    c.SkipBlanks();
    if (!ParseTimeOfDay(c, hour, minute, second, millisecond) || !c.AtEnd()) return 0;
  }
  return EncodeDateTime(year, month, day, hour, minute, second, millisecond);
}

}  // namespace orl
