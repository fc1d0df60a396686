// A database changed while the backup archives it: POSIX has no share modes, so the change
// happens, and the backup finds it by the bytes it read.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "backup/archive_fixture.h"
#include "backup/backup.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::tree;

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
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
