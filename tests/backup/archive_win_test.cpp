// While the backup archives the databases it holds them with read sharing only: a second
// opener that would write one is refused by the share mode, in this process and in another,
// and the archive holds the database as it was.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backup/archive_fixture.h"
#include "backup/backup.h"
#include "platform/win_util.h"
#include "support/holding_child.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

TEST_F(ArchiveTest, ASecondWriterOfAHeldDatabaseIsRefusedByTheShareMode) {
  const fs::path database = data / "bases/work.db";
  test::make_database(database, 50);
  root.write("data/project.json", "{}");
  const std::string before = test::read_text(database);
  DWORD refused_here = 0;
  bool held_elsewhere = true;
  const BackupProbe probe = [&](BackupPoint point) {
    if (point != BackupPoint::hashed) return;
    const platform::win::Handle writer(CreateFileW(
        database.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    refused_here = writer ? 0 : GetLastError();
    held_elsewhere = test::HoldingChild({test::Hold::What::open, database}).holding();
  };

  EXPECT_NO_THROW(archive_databases(data, target, probe));

  EXPECT_EQ(refused_here, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(held_elsewhere) << "another process opened the database for writing";
  EXPECT_EQ(test::read_text(database), before);
  EXPECT_EQ(out_names(), std::vector<std::string>{"Lumaret-bases.zip"});
}

}  // namespace
}  // namespace lumaret
