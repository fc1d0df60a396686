// What only POSIX file systems have: a name longer than the file system allows is an error of
// its own, a copy keeps the permission bits of its source, and an atomic write those of the file
// it replaces.

#include <sys/stat.h>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/expect_error.h"
#include "support/platform/temp_dir.h"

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

TEST(FilesPosix, WriteAtomicKeepsThePermissionsOfTheFileItReplaces) {
  test::TempDir dir;
  for (const fs::perms mode :
       {fs::perms(0600), fs::perms(0640), fs::perms(0644), fs::perms(0751)}) {
    const fs::path target = dir.write("kept.txt", "old");
    fs::permissions(target, mode);
    write_atomic(target, std::string("new"));
    EXPECT_EQ(test::read_text(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), mode) << std::oct << static_cast<int>(mode);
  }
  // A new target gets the defaults of a new file.
  const mode_t mask = ::umask(022);
  write_atomic(dir / "fresh.txt", std::string("new"));
  ::umask(mask);
  EXPECT_EQ(fs::status(dir / "fresh.txt").permissions(), fs::perms(0644));
}

}  // namespace
}  // namespace lumaret
