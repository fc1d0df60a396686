// What only POSIX file systems have: a name longer than the file system allows is an error of
// its own, and a copy keeps the permission bits of its source.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/expect_error.h"
#include "support/temp_dir.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;

TEST(FilesPosix, NoLinksReportsANameTooLong) {
  test::TempDir dir;
  EXPECT_EQ(test::error_of([&] { no_links(dir / std::string(300, 'n') / "x"); }),
            "Не удалось проверить путь (Win32 206)");
}

TEST(FilesPosix, CopyCheckedKeepsThePermissionBits) {
  test::TempDir dir;
  const fs::path source = dir.write("tool.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(source, fs::perms(0750));
  copy_checked(source, dir / "copy.sh");
  EXPECT_EQ(fs::status(dir / "copy.sh").permissions(), fs::perms(0750));
}

}  // namespace
}  // namespace lumaret
