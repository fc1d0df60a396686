#include "platform/start_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Whether a program can be started from a path is decided on its length in UTF-16 units, the
// form the Windows calls take, whatever the build stores paths in: both builds run the table.

namespace lumaret::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = 259;

// "C:\" followed by `count` copies of `unit` (each one or two UTF-16 units).
fs::path drive_path(const std::u16string& unit, std::size_t count) {
  std::u16string text = u"C:\\";
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return fs::path(text);
}

struct Case {
  const char* what;
  std::vector<fs::path> paths;
  std::optional<std::size_t> limit;
  std::optional<std::size_t> refused;  // the index of the path refused
};

TEST(StartLimitTest, RefusesTheFirstPathLongerThanTheLimitInUtf16Units) {
  const std::vector<Case> cases = {
      {"ASCII at the limit", {drive_path(u"x", 256)}, kLimit, std::nullopt},
      {"ASCII one unit beyond", {drive_path(u"x", 257)}, kLimit, 0},
      // Two bytes each in UTF-8, one unit each in UTF-16.
      {"Cyrillic at the limit", {drive_path(u"ж", 256)}, kLimit, std::nullopt},
      {"Cyrillic one unit beyond", {drive_path(u"ж", 257)}, kLimit, 0},
      // One character, two units (a surrogate pair).
      {"astral characters at the limit", {drive_path(u"\U0001D11E", 128)}, kLimit, std::nullopt},
      {"astral characters one unit beyond", {drive_path(u"\U0001D11E", 128) += u"x"}, kLimit, 0},
      {"the first of several too long",
       {drive_path(u"a", 10), drive_path(u"b", 300), drive_path(u"c", 400)},
       kLimit,
       1},
      {"no limit", {drive_path(u"x", 32000)}, std::nullopt, std::nullopt},
      {"no paths", {}, kLimit, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<fs::path> refused = first_too_long(c.paths, c.limit);
    if (c.refused) {
      ASSERT_TRUE(refused.has_value()) << c.what;
      EXPECT_EQ(*refused, c.paths[*c.refused]) << c.what;
    } else {
      EXPECT_FALSE(refused.has_value()) << c.what << ": refused " << utf16_units(*refused);
    }
  }
}

}  // namespace
}  // namespace lumaret::platform
