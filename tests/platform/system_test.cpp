#include "platform/system.h"

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "support/platform/temp_dir.h"

namespace lumaret::platform {
namespace {

TEST(SystemTest, ExecutablePathIsThisTest) {
  const auto path = executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->stem(), LUMARET_TEST_PROGRAM);
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(SystemTest, FreeSpaceAndWriteAccess) {
  test::TempDir dir;
  const auto space = free_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  EXPECT_FALSE(free_space(dir / "missing"));
  EXPECT_NE(last_error(), 0u);

  EXPECT_TRUE(directory_writable(dir.path()));
  EXPECT_FALSE(directory_writable(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
}

}  // namespace
}  // namespace lumaret::platform
