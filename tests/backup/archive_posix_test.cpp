// What only POSIX shows of the backup: a database changed while the backup archives it (POSIX
// has no share modes, so the change happens, and the backup finds it by the bytes it read or by
// the second look at the files), the owner-only permission bits of the ZIP, a target reached
// through a bind mount, and a libarchive description that is not UTF-8 (POSIX has no ANSI code
// page to read it in).

#include <archive.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backup/archive_fixture.h"
#include "backup/backup.h"
#include "support/expect_error.h"
#include "support/platform/bind_mount.h"
#include "support/platform/temp_dir.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::read_text;
using test::tree;

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Info-ZIP's own test of every entry (CRC and lengths) accepts the archive: a ZIP written from
// blocks deflated on several threads is a plain one for other readers too.
TEST_F(ArchiveTest, UnzipFindsNoErrorInTheBackup) {
  std::string big;
  for (long long i = 0; big.size() < 3 * kBackupDeflateBlock; ++i)
    big += std::to_string(i * 7919) + " ";
  root.write("data/bases/big.db", big);
  test::make_database(data / "project.sqlite", 10);
  root.write("data/calendar/пусто.db", "");
  ASSERT_EQ(archive_databases(data, target), 3u);
  test::ChildRun unzip;
  unzip.program = LUMARET_TEST_UNZIP;
  unzip.arguments = {"-t", path_utf8(target)};
  unzip.stdout_file = root / "unzip.txt";
  EXPECT_EQ(test::run_child(unzip), 0) << read_text(root / "unzip.txt");
  EXPECT_NE(read_text(root / "unzip.txt").find("No errors detected"), std::string::npos)
      << read_text(root / "unzip.txt");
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

// Each change below would be refused by the share mode on Windows; here it happens, and the
// second look at the files after writing the archive finds it.
TEST_F(ArchiveTest, ADatabaseReplacedOrRewrittenWhileItIsArchivedFails) {
  const auto later = [](const fs::path& path) {
    // A writer some time later: the modification time moves on.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  };
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"file removed", [&] { fs::remove(data / "bases/b.db"); }},
      {"same size rewritten",
       [&] {
         std::string bytes = read_text(data / "bases/b.db");
         bytes[bytes.size() - 1] ^= 1;
         std::fstream(data / "bases/b.db", std::ios::binary | std::ios::in | std::ios::out)
             .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         later(data / "bases/b.db");
       }},
      {"replaced by another file",
       [&] {
         test::make_database(root / "other.db", 4);
         fs::rename(root / "other.db", data / "bases/b.db");
       }},
  };
  for (const auto& [label, change] : cases) expect_change_found(label, change);
}

TEST(BackupMessages, ADescriptionThatIsNotUtf8HasNoReading) {
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_set_error(a.get(), 28, "%s", "\xff\xfe");
  EXPECT_EQ(error_of([&] { check(a.get(), ARCHIVE_FATAL, "запись данных ZIP", ""); }),
            "Резервная копия: запись данных ZIP (libarchive -30, errno 28): описание недоступно");
}

}  // namespace
}  // namespace lumaret
