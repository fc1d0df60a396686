// On POSIX a backslash is part of a name, not a separator.

#include <gtest/gtest.h>

#include "setup/layout.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

TEST(Layout, RelativeSlashesKeepsABackslashOfAName) {
  test::TempDir dir;
  EXPECT_EQ(relative_slashes(dir.path(), dir / "a\\b"), "a\\b");
}

}  // namespace
}  // namespace lumaret
