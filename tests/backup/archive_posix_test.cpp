// What only POSIX shows of the backup: a database changed while the backup archives it (POSIX
// has no share modes, so the change happens, and the backup finds it by the bytes it read), the
// owner-only permission bits of the ZIP, and a target reached through a bind mount.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backup/archive_fixture.h"
#include "backup/backup.h"
#include "support/bind_mount.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::tree;

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST_F(ArchiveTest, TheZipIsTheOwnersOnly) {
  test::make_database(data / "project.sqlite", 3);
  EXPECT_EQ(archive_databases(data, target), 1u);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600)) << "the user's data: owner only";
}

TEST_F(ArchiveTest, RefusesATargetInTheDataDirectoryReachedUnderAnotherName) {
  test::make_database(data / "project.sqlite", 3);
  const fs::path alias = out / "alias";
  fs::create_directory(alias);
  const auto data_before = tree(data);
  const std::optional<std::string> told = test::in_bind_mount(
      data, alias, [&] { return error_of([&] { archive_databases(data, alias / "x.zip"); }); });
  if (!told) GTEST_SKIP() << "this machine lets no test process make a bind mount";
  EXPECT_EQ(*told, "Выберите новый ZIP вне каталога данных");
  EXPECT_EQ(tree(data), data_before);
}

TEST_F(ArchiveTest, ADatabaseThatChangesSizeWhileItIsArchivedFails) {
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"grows", [](const fs::path& db) { append(db, std::string(70000, 'x')); }},
      {"shrinks", [](const fs::path& db) { fs::resize_file(db, 100); }},
  };
  for (const auto& [label, change] : cases) {
    fs::remove_all(data);
    test::make_database(data / "bases/work.db", 50);
    root.write("data/project.json", "{}");
    std::map<std::string, std::string> data_before;
    const BackupProbe probe = [&, &change = change](BackupPoint point) {
      if (point != BackupPoint::hashed) return;
      change(data / "bases/work.db");
      data_before = tree(data);
    };
    EXPECT_EQ(error_of([&] { archive_databases(data, target, probe); }),
              "Неполное чтение базы: bases/work.db")
        << label;
    expect_clean_failure(data_before);
  }
}

}  // namespace
}  // namespace lumaret
