#include "platform/system.h"

#include <ctime>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "support/platform/temp_dir.h"

namespace lumaret::platform {
namespace {

TEST(SystemTest, ExecutablePathIsThisTest) {
  const auto path = executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  // The stem drops an extension, so the same expected name holds with and without ".exe".
  EXPECT_EQ(path->stem(), LUMARET_TEST_PROGRAM);
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(SystemTest, FreeSpaceAndWriteAccess) {
  test::TempDir dir;
  const auto space = free_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  // Nothing creates this child of the temporary directory, so the query must fail and leave an
  // error behind.
  EXPECT_FALSE(free_space(dir / "missing"));
  EXPECT_NE(last_error(), 0u);

  EXPECT_TRUE(directory_writable(dir.path()));
  EXPECT_FALSE(directory_writable(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
}

// The local time of a given moment: 2026-01-15 12:00:00 UTC is that day or a neighbour in any
// time zone, at a whole quarter hour; and the clock's own moment reads as `local_time()`.
TEST(SystemTest, LocalTimeOfAMoment) {
  const LocalTime noon = local_time(1768478400);
  EXPECT_EQ(noon.year, 2026u);
  EXPECT_EQ(noon.month, 1u);
  EXPECT_GE(noon.day, 14u);
  EXPECT_LE(noon.day, 16u);
  EXPECT_EQ(noon.minute % 15, 0u);
  EXPECT_EQ(noon.second, 0u);

  const LocalTime epoch = local_time(0);
  EXPECT_TRUE(epoch.year == 1970 || epoch.year == 1969) << epoch.year;

  for (int attempt = 0; attempt < 3; ++attempt) {
    const LocalTime clock = local_time();
    const LocalTime moment = local_time(static_cast<std::int64_t>(std::time(nullptr)));
    if (clock.second != moment.second) continue;  // a second passed between the two readings
    EXPECT_EQ(std::tie(clock.year, clock.month, clock.day, clock.hour, clock.minute),
              std::tie(moment.year, moment.month, moment.day, moment.hour, moment.minute));
    return;
  }
  ADD_FAILURE() << "the clock and the moment never read the same second";
}

}  // namespace
}  // namespace lumaret::platform
