/*
 * Reads a date-time by fixed positions and, separately, formats Unix seconds as UTC text. Reading
 * checks length and separators first, then digits and ranges, then an optional fraction; whatever
 * remains must be the zone in full. The digit helper reports failure as -1, which the range checks
 * reject like any other value out of range.
 */
#include "pkg/provenance/codec/rfc3339.h"

#include <algorithm>
#include <ctime>

namespace quillet::rfc3339 {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `n` digits at `pos` as a number; -1 when any is missing or no digit.
int digitsAt(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!isDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool is(char c, char upper, Policy policy) {
  return c == upper || (policy.lowerCaseSeparators && c == upper - 'A' + 'a');
}

}  // namespace

std::optional<DateTime> read(std::string_view text, Policy policy) {
  // 2006-01-02T15:04:05 and at least one character of zone.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || !is(text[10], 'T', policy) || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  DateTime t;
  t.year = digitsAt(text, 0, 4);
  t.month = digitsAt(text, 5, 2);
  t.day = digitsAt(text, 8, 2);
  t.hour = digitsAt(text, 11, 2);
  t.minute = digitsAt(text, 14, 2);
  t.second = digitsAt(text, 17, 2);
  const int maxSecond = policy.leapSecond ? 60 : 59;
  // The month is tested before daysIn, which would index outside its table for 0 or -1.
  if (t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysIn(t.month, t.year) || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > maxSecond) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) {
      // Stopping at nine digits keeps the value below 1000000000, so it fits an int.
      if (pos - start < 9) t.nanosecond = t.nanosecond * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" reads as 5, then eight multiplications give
    // 500000000.
    for (size_t k = std::min<size_t>(pos - start, 9); k < 9; ++k) t.nanosecond *= 10;
  }
  const std::string_view zone = text.substr(pos);
  if (zone.size() == 1 && is(zone[0], 'Z', policy)) return t;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const int oh = digitsAt(zone, 1, 2);
  const int om = digitsAt(zone, 4, 2);
  if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
  // The sign covers hours and minutes together: "-01:30" gives -90.
  t.offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
  return t;
}

std::string writeUtc(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  char buf[32] = {};
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < -1900 || tm.tm_year > 9999 - 1900 ||
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
    return std::to_string(unixSeconds);
  }
  return buf;
}

}  // namespace quillet::rfc3339
