// The backup's refusal of a target reached through a bind mount: only POSIX makes such mounts
// for a test process.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backup_databases_fixture.h"
#include "support/platform/bind_mount.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

// The directory mounted a second time may be either directory itself or any directory below
// it.
TEST_F(BackupDatabasesTest, RefusesTargetsInsideEitherDirectoryReachedUnderAnotherName) {
  const fs::path alias = out / "alias";
  fs::create_directory(alias);
  fs::create_directories(program / "resources" / "app");
  fs::create_directories(data / "runtime" / "versions");
  const auto data_before = test::tree(data);
  const auto program_before = test::tree(program);
  const std::pair<fs::path, fs::path> cases[] = {
      {data, alias / "bases.zip"},
      {data, alias / "calendar" / "bases.zip"},
      {program, alias / "bases.zip"},
      {program / "resources" / "app", alias / "bases.zip"},
      {data / "runtime", alias / "bases.zip"},
      {data / "runtime", alias / "versions" / "bases.zip"},
  };
  for (const auto& [directory, refused] : cases) {
    const std::optional<std::string> told =
        test::in_bind_mount(directory, alias, [&] { return error_of(refused); });
    if (!told) GTEST_SKIP() << "this machine lets no test process make a bind mount";
    EXPECT_EQ(*told, "Сохраните ZIP вне каталогов программы и данных") << directory;
    EXPECT_EQ(test::tree(data), data_before) << directory;
    EXPECT_EQ(test::tree(program), program_before) << directory;
  }
}

}  // namespace
}  // namespace lumaret
