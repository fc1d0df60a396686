/*
 * Parses and compares dotted versions, names the core executables, and converts between RFC 3339
 * text and Unix seconds. Versions become four numbers before they are compared. Dates pass through
 * a day count relative to 1970-01-01, with one helper for each direction, so no time zone of the
 * machine is involved. Malformed text throws an error rather than giving a default.
 */
#include "core/versions.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "core/errors.h"

namespace lumaret {
namespace {

using VersionNumbers = std::array<std::uint32_t, 4>;

bool digit(char c) { return c >= '0' && c <= '9'; }

VersionNumbers parse_version(const std::string& text) {
  const auto invalid = [] { return Error("Некорректная версия"); };
  if (text.empty() || text.size() > 40) throw invalid();
  VersionNumbers numbers{};
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::size_t end = dot == std::string::npos ? text.size() : dot;
    // Refuses a fifth part before it could be written past the array, and an empty part, as in .1,
    // 1..2 or 1.2. with its final dot.
    if (parts == numbers.size() || end == start) throw invalid();
    std::uint64_t value = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (!digit(text[i])) throw invalid();
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      // Tested after every digit, so the 64-bit value never grows far enough to overflow, however
      // many digits follow.
      if (value > 4294967295u) throw invalid();
    }
    numbers[parts++] = static_cast<std::uint32_t>(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts < 2 || text.back() == '.') throw invalid();
  return numbers;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 to 12). A day beyond the
// month's end rolls over as a calendar conversion does: 31 February is 2 or 3 March.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  year -= month <= 2;
  // Rounds down for negative years too, where plain division would round towards zero.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the number of days in 400 years, and 719468 the days from 1 March of year 0 to
  // 1970-01-01. That date itself gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same March-based years and 400-year eras.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives whole years. Day 0 has
  // day_of_era 135080, and (135080 - 92 + 3 - 0) / 365 is 369.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February were counted in the previous year, so one is added back: 369 + 1600 + 1 =
  // 1970.
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

// The value of the `count` ASCII digits at `text[at]`, or -1 when one of them is not a digit.
int number_at(const std::string& text, std::size_t at, std::size_t count) {
  // Reads without a bounds check; callers make sure that the text reaches at + count.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The UTC conversion of a broken-down time, with the result of the Windows CRT's conversion:
// -1 for every time before the epoch.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds < 0 ? -1 : seconds;
}

}  // namespace

int compare_version(const std::string& a, const std::string& b) {
  const VersionNumbers left = parse_version(a);
  const VersionNumbers right = parse_version(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The first differing number decides, by value and not as text: 1.10 is above 1.9.
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

std::string core_name(const std::string& component, const std::string& arch) {
  if (component == "schedule") return "halvarde-core.exe";
  return "lumaret-calendar-core-windows-" + arch + ".exe";
}

std::int64_t now_epoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t parse_rfc3339(const std::string& text) {
  const auto bad_date = [] { return Error("Неверная дата"); };
  // Nineteen characters of date and time plus at least one of zone; the length test comes first
  // and covers every fixed index used below, text[19] included.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    throw bad_date();
  }
  const int year = number_at(text, 0, 4);
  const int month = number_at(text, 5, 2);
  const int day = number_at(text, 8, 2);
  const int hour = number_at(text, 11, 2);
  const int minute = number_at(text, 14, 2);
  const int second = number_at(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) throw bad_date();
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    throw bad_date();
  }
  std::size_t zone = 19;
  // A fraction needs at least one digit and is then skipped, so the result is in whole seconds,
  // rounded down.
  if (text[zone] == '.') {
    ++zone;
    if (zone == text.size() || !digit(text[zone])) throw bad_date();
    while (zone < text.size() && digit(text[zone])) ++zone;
  }
  const std::string rest = text.substr(zone);
  std::int64_t offset = 0;
  if (rest != "Z") {
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':') {
      throw Error("Неверный часовой пояс");
    }
    const int offset_hours = number_at(rest, 1, 2);
    const int offset_minutes = number_at(rest, 4, 2);
    if (offset_hours < 0 || offset_minutes < 0) throw bad_date();
    // A zone ahead of UTC has a positive offset, which is subtracted at the end: 12:00 at +03:00
    // is 10800 seconds less, 09:00 UTC.
    offset = (offset_hours * 60 + offset_minutes) * 60;
    if (rest[0] == '-') offset = -offset;
  }
  const std::int64_t utc = utc_seconds(year, month, day, hour, minute, second);
  if (utc == -1) throw bad_date();
  return utc - offset;
}

std::string format_rfc3339(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division rounds towards zero, so a time before 1970 leaves a negative rest. For -1 the rest
  // becomes 86399 and the day -1, giving 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buffer;
}

}  // namespace lumaret
