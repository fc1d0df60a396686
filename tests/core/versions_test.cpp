/*
 * Checks version comparison, the file names of the cores, and the conversion between RFC 3339 text
 * and seconds since 1970. Valid input is compared with exact numbers, invalid input with the exact
 * error message. The clock test relies on the parser for its bounds, and the formatting test feeds
 * its output back to the parser, so a parser failure can show up in those tests as well.
 */
#include "core/versions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_error.h"

namespace lumaret {
namespace {

using test::error_of;

// Parts compare as numbers, so 1.10 is above 1.9, where a text comparison would say the opposite.
// 4294967295 is the largest value of an unsigned 32-bit part.
TEST(VersionsTest, CompareOrdersNumericallyWithMissingPartsZero) {
  struct Case {
    std::string a, b;
    int expected;
  };
  const std::vector<Case> cases = {
      {"1.2", "1.2", 0},          {"1.2", "1.2.0", 0},   {"1.2", "1.2.0.0", 0},
      {"01.2", "1.2", 0},         {"2.0", "10.0", -1},   {"1.10", "1.9", 1},
      {"1.2.3.4", "1.2.3.5", -1}, {"1.2.0.1", "1.2", 1}, {"4294967295.0", "4294967294.9", 1},
      {"0.0", "0.0.0.1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_version(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, which is exactly -1, 0 or 1 and not just some
    // negative or positive number.
    EXPECT_EQ(compare_version(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// A version has two to four parts of digits only, each within 32 bits, and at most 40 characters.
// The entry padded with zeros equals 1.0 in value and fails by its length alone.
TEST(VersionsTest, InvalidVersionsOnEitherSide) {
  const std::vector<std::string> invalid = {
      "",
      "1",
      "1.",
      "1.2.",
      ".1.2",
      "1..2",
      "1.2.3.4.5",
      "1.2-beta",
      "v1.2",
      "1.2 ",
      "-1.2",
      "+1.2",
      "1.a",
      "4294967296.0",
      "1.99999999999999999999",
      "1.2.3.4.",
      "1." + std::string(39, '0'),  // 41 characters
  };
  for (const std::string& text : invalid) {
    // The other argument is valid, so each call shows that the bad side is refused wherever it
    // stands.
    EXPECT_EQ(error_of([&] { compare_version(text, "1.0"); }), "Некорректная версия") << text;
    EXPECT_EQ(error_of([&] { compare_version("1.0", text); }), "Некорректная версия") << text;
  }
  // Exactly 40 characters is still a version.
  const std::string forty = "1." + std::string(38, '0');
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(compare_version(forty, "1.0"), 0);
}

// The schedule core has one name whatever the architecture, even an empty one; the calendar core
// carries the architecture in its name.
TEST(VersionsTest, CoreNames) {
  EXPECT_EQ(core_name("schedule", "arm64"), "halvarde-core.exe");
  EXPECT_EQ(core_name("schedule", ""), "halvarde-core.exe");
  EXPECT_EQ(core_name("calendar", "arm64"), "lumaret-calendar-core-windows-arm64.exe");
  EXPECT_EQ(core_name("calendar", "amd64"), "lumaret-calendar-core-windows-amd64.exe");
}

// The bounds tell seconds from milliseconds: a present-day count in milliseconds lies far beyond
// the year 2200 in seconds. The test needs a machine clock set between the two dates.
TEST(VersionsTest, NowIsInSeconds) {
  const std::int64_t now = now_epoch();
  EXPECT_GT(now, parse_rfc3339("2024-01-01T00:00:00Z"));
  EXPECT_LT(now, parse_rfc3339("2200-01-01T00:00:00Z"));
}

// The offset is subtracted from the local time, so -01:30 adds 5400 seconds. Fractions are cut
// off, not rounded: .9 gives the same second as none. Days up to 31 pass in any month and run over
// into the next one.
TEST(VersionsTest, ParseRfc3339Accepts) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T03:00:00+03:00", 0},
      {"1970-01-02T00:00:00-01:30", 86400 + 5400},
      {"2024-02-29T12:34:56Z", 1709210096},
      {"2024-02-29T12:34:56.123456Z", 1709210096},
      {"2024-02-29T12:34:56.9+00:00", 1709210096},
      {"2016-12-31T23:59:60Z", 1483228800},  // a leap second rolls over
      {"2023-02-31T00:00:00Z", 1677801600},  // 31 February is 3 March
      {"2024-02-31T00:00:00Z", 1709337600},  // and 2 March in a leap year
      {"2038-01-19T03:14:08Z", 2147483648},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2024-01-01T00:00:00+99:99", 1704067200 - (99 * 60 + 99) * 60},  // offsets unchecked
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_rfc3339(text), expected) << text;
  }
}

// The two messages separate a bad date or time from a bad zone. A fraction needs at least one
// digit, so ".Z" is a date error, while ".5" with nothing after it is a zone error.
TEST(VersionsTest, ParseRfc3339Refuses) {
  const std::string date = "Неверная дата";
  const std::string zone = "Неверный часовой пояс";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1970-01-01T00:00:00", date},  // 19 characters
      {"", date},
      {"1970-01-01 00:00:00Z", date},
      {"1970-01-01t00:00:00Z", date},
      {"1970/01/01T00:00:00Z", date},
      {"197a-01-01T00:00:00Z", date},
      {"1970-01-01T00:00:0xZ", date},
      {"1970-13-01T00:00:00Z", date},
      {"1970-00-01T00:00:00Z", date},
      {"1970-01-00T00:00:00Z", date},
      {"1970-01-32T00:00:00Z", date},
      {"1970-01-01T24:00:00Z", date},
      {"1970-01-01T00:60:00Z", date},
      {"1970-01-01T00:00:61Z", date},
      {"1970-01-01T00:00:00.Z", date},
      {"1970-01-01T00:00:00.", date},
      {"1969-12-31T23:59:59Z", date},       // before 1970
      {"1970-01-01T00:00:00+ab:00", date},  // offset digits are a date error
      {"1970-01-01T00:00:00z", zone},
      {"1970-01-01T00:00:00.5", zone},
      {"1970-01-01T00:00:00ZZ", zone},
      {"1970-01-01T00:00:00+0300", zone},
      {"1970-01-01T00:00:00+03:000", zone},
      {"1970-01-01T00:00:00 03:00", zone},
      {"1970-01-01T00:00:00+03-00", zone},
      {"1970-01-01T00:00:00X", zone},
      {"1970-13-01T00:00:00", date},  // the range is checked before the zone
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(error_of([&] { parse_rfc3339(text); }), message) << text;
  }
}

// Formatting goes further back than parsing: -1 is written as a 1969 date, which the parser
// refuses, so the round trips start at 0.
TEST(VersionsTest, FormatRfc3339AndRoundTrip) {
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(1709210096), "2024-02-29T12:34:56Z");
  EXPECT_EQ(format_rfc3339(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(-1), "1969-12-31T23:59:59Z");
  // 951782400 is 29 February 2000 and 4107542400 is 1 March 2100, a year without a leap day
  // although it divides by four.
  for (std::int64_t t :
       {std::int64_t{0}, std::int64_t{59}, std::int64_t{86399}, std::int64_t{951782400},
        std::int64_t{4107542400}, std::int64_t{2147483647}, std::int64_t{253402300799}}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t) << t;
  }
  // The step is 90 days and 1777 seconds, so the time of day shifts along with the date. ASSERT
  // stops at the first mismatch instead of reporting thousands.
  for (std::int64_t t = 0; t < 253402300799; t += 7777777) {
    ASSERT_EQ(parse_rfc3339(format_rfc3339(t)), t) << t;
  }
}

}  // namespace
}  // namespace lumaret
