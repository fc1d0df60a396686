// While the backup archives the databases it holds them with read sharing only: a second
// opener that would write one is refused by the share mode, in this process and in another, so
// are its removal and its replacement, and the archive holds the database as it was. And a
// libarchive description that is not UTF-8 reads in the ANSI code page.

#include <archive.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "backup/archive_fixture.h"
#include "backup/backup.h"
#include "platform/win_util.h"
#include "support/expect_error.h"
#include "support/processes/holding_child.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

TEST_F(ArchiveTest, ASecondWriterOfAHeldDatabaseIsRefusedByTheShareMode) {
  const fs::path database = data / "bases/work.db";
  test::make_database(database, 50);
  root.write("data/project.json", "{}");
  const std::string before = test::read_text(database);
  const fs::path other = root / "other.db";
  test::make_database(other, 4);
  DWORD refused_writer = 0;
  DWORD refused_delete = 0;
  DWORD refused_replace = 0;
  bool held_elsewhere = true;
  const BackupProbe probe = [&](BackupPoint point) {
    if (point != BackupPoint::hashed) return;
    const platform::win::Handle writer(CreateFileW(
        database.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    refused_writer = writer ? 0 : GetLastError();
    refused_delete = DeleteFileW(database.c_str()) ? 0 : GetLastError();
    refused_replace = MoveFileExW(other.c_str(), database.c_str(), MOVEFILE_REPLACE_EXISTING)
                          ? 0
                          : GetLastError();
    held_elsewhere = test::HoldingChild({test::Hold::What::open, database}).holding();
  };

  EXPECT_NO_THROW(archive_databases(data, target, probe));

  EXPECT_EQ(refused_writer, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(refused_delete, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(refused_replace, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(held_elsewhere) << "another process opened the database for writing";
  EXPECT_EQ(test::read_text(database), before);
  EXPECT_EQ(out_names(), std::vector<std::string>{"Lumaret-bases.zip"});
}

TEST(BackupMessages, ADescriptionThatIsNotUtf8ReadsInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the bytes below are chosen for the ANSI code page 1252";
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_set_error(a.get(), 28, "%s", "\xff\xfe");
  EXPECT_EQ(test::error_of([&] { check(a.get(), ARCHIVE_FATAL, "запись данных ZIP", ""); }),
            "Резервная копия: запись данных ZIP (libarchive -30, errno 28): ÿþ");
}

}  // namespace
}  // namespace lumaret
