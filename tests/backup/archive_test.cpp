#include <archive.h>
#include <optional>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/archive_fixture.h"
#include "backup/backup.h"
#include "backup_fixture.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/fault_injection.h"
#include "platform/last_error.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::read_text;
using test::tree;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The data directory of the edge case that shows what belongs: returns the tree before the
// backup.
std::map<std::string, std::string> fill_sample(const test::TempDir& root, const fs::path& data) {
  test::make_wal_database(data / "project.sqlite", 30);  // its rows live in the -wal
  EXPECT_TRUE(fs::exists(data / "project.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data / "project.sqlite-shm"));
  test::make_database(data / "bases/a/b.db", 12);
  root.write("data/bases/x.txt", "заметка");
  root.write("data/calendar/app.lock", "");
  root.write("data/notes.txt", "not stored");
  root.write("data/\xFF notes.txt", "not stored either: not a database by its ending");
  root.write("data/project.json", R"({"name":"проект"})");
  return tree(data);
}

TEST_F(ArchiveTest, StoresTheDatabasesInNameOrderWithAnInventory) {
  const auto before = fill_sample(root, data);

  EXPECT_EQ(archive_databases(data, target), 5u);

  const std::vector<std::string> stored = {"bases/a/b.db", "bases/x.txt", "project.json",
                                           "project.sqlite", "project.sqlite-wal"};
  const std::vector<test::ReadEntry> entries = test::read_zip(target);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::vector<std::string> expected_names = stored;
  expected_names.push_back("Lumaret-backup.json");
  EXPECT_EQ(names, expected_names);
  for (std::size_t i = 0; i < stored.size() && i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].content, read_text(data / stored[i])) << stored[i];
    EXPECT_EQ(entries[i].mode, 0100600u) << stored[i];
  }

  const std::string text = entries.back().content;
  const nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(text, document.dump(2));
  EXPECT_EQ(document["schema"], 1);
  const std::string created_at = document["created_at"];
  EXPECT_EQ(format_rfc3339(parse_rfc3339(created_at)), created_at);
  ASSERT_EQ(document["files"].size(), stored.size());
  for (const std::string& name : stored) {
    const std::string content = read_text(data / name);
    EXPECT_EQ(document["files"][name]["sha256"], sha256(content)) << name;
    EXPECT_EQ(document["files"][name]["size"], content.size()) << name;
  }

  EXPECT_EQ(out_names(), std::vector<std::string>{"Lumaret-bases.zip"});
  EXPECT_EQ(tree(data), before);
}

// Unpacks the ZIP into `into` with the system's own tool; true when the tool succeeded.
bool unpack_with_standard_tool(const fs::path& zip, const fs::path& into) {
  fs::create_directories(into);
  test::ChildRun tool;
  tool.program = test::standard_unzip();
  tool.arguments = {"-xf", path_utf8(zip), "-C", path_utf8(into)};
  return test::run_child(tool) == 0;
}

TEST_F(ArchiveTest, AStandardToolRestoresTheBackup) {
  if (const std::optional<std::string> reason = test::standard_unzip_unavailable()) {
    GTEST_SKIP() << *reason;
  }
  const auto before = fill_sample(root, data);
  ASSERT_EQ(archive_databases(data, target), 5u);

  const fs::path restored = root / "restored";
  ASSERT_TRUE(unpack_with_standard_tool(target, restored));
  auto restored_files = tree(restored);
  restored_files.erase("Lumaret-backup.json");
  auto sources = before;
  sources.erase("calendar/app.lock");
  sources.erase("notes.txt");
  sources.erase("\xFF notes.txt");
  EXPECT_EQ(restored_files, sources);
  for (const auto& [name, rows] :
       {std::pair<std::string, int>{"project.sqlite", 30}, {"bases/a/b.db", 12}}) {
    EXPECT_EQ(test::integrity(restored / name), "ok") << name;
    EXPECT_EQ(test::row_count(restored / name), rows) << name;
  }
}

// Bytes that repeat at distances up to some hundred KiB: matches cross the deflating blocks.
std::string repetitive(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    if (text.size() > 4096 && state % 3 == 0) {
      text.append(text, (state >> 8) % (text.size() - 2048), 1000);
    } else {
      text += "строка " + std::to_string(state) + ";";
    }
  }
  text.resize(size);
  return text;
}

TEST_F(ArchiveTest, ALargeDatabaseIsDeflatedInBlocksOnSeveralThreadsIntoAPlainZip) {
  const std::string big = repetitive(5 * kBackupDeflateBlock + 4321);
  root.write("data/bases/big.db", big);
  test::make_database(data / "project.sqlite", 20);
  const std::uint64_t total = big.size() + fs::file_size(data / "project.sqlite");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  const ByteProgressFn progress = [&](std::uint64_t done, std::uint64_t all) {
    reports.emplace_back(done, all);
  };

  ASSERT_EQ(archive_databases(data, target, {}, progress, 4), 2u);
  const std::vector<test::ReadEntry> entries = test::read_zip(target);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "bases/big.db");
  EXPECT_TRUE(entries[0].content == big) << "the large database did not read back unchanged";
  EXPECT_EQ(entries[1].content, read_text(data / "project.sqlite"));
  EXPECT_LT(fs::file_size(target), big.size() / 2) << "the entries are not deflated";
  ASSERT_GE(reports.size(), 6u) << "one report per block at least";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, total);
    if (i > 0) {
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
  EXPECT_EQ(reports.back().first, total);

  // One thread writes the same entries.
  const fs::path single = root / "single.zip";
  ASSERT_EQ(archive_databases(data, single, {}, {}, 1), 2u);
  const std::vector<test::ReadEntry> single_entries = test::read_zip(single);
  ASSERT_EQ(single_entries.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(single_entries[i].content == entries[i].content) << entries[i].name;
  }

  if (const std::optional<std::string> reason = test::standard_unzip_unavailable()) {
    GTEST_SKIP() << *reason;
  }
  const fs::path restored = root / "restored";
  ASSERT_TRUE(unpack_with_standard_tool(target, restored));
  EXPECT_TRUE(read_text(restored / "bases/big.db") == big);
}

TEST(BackupPath, DecidesByNameAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"project.sqlite", true},
      {"project.sqlite3", true},
      {"x.db", true},
      {"project.sqlite-wal", true},
      {"project.sqlite-shm", true},
      {"x.db-journal", true},
      {"x.db-journal-wal", true},
      {"x.db-wal-journal", false},
      {"project.json", true},
      {"bases/a/b.db", true},
      {"bases/x.txt", true},
      {"calendar/events", true},
      {"bases/x.lock", false},
      {"calendar/app.lock", false},
      {"app.lock", false},
      {"project.db.lock", false},
      {"notes.txt", false},
      {"x.sqlite.bak", false},
      {"runtime/x.db", false},
      {"sub/project.json", false},
      {"bases/con.db", false},
      {"bases//x.db", false},
      {"", false},
      {"bases/a:b.db", false},
  };
  for (const auto& [name, belongs] : cases) EXPECT_EQ(backup_path(name), belongs) << name;
}

TEST_F(ArchiveTest, RefusesATargetThatExistsOrLiesInTheDataDirectoryBeforeWritingAnything) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::make_database(data / "project.sqlite", 3);
  root.write("out/old.zip", "old");
  fs::create_symlink(root / "elsewhere.zip", out / "link.zip");
  const std::pair<fs::path, const char*> cases[] = {
      {out / "old.zip", "Выберите новый ZIP вне каталога данных"},
      {data / "backup.zip", "Выберите новый ZIP вне каталога данных"},
      {data / "bases/backup.zip", "Выберите новый ZIP вне каталога данных"},
      {out / "link.zip", "Ссылка/reparse point в пути запрещена"},
  };
  const auto data_before = tree(data);
  for (const auto& [refused, message] : cases) {
    EXPECT_EQ(error_of([&] { archive_databases(data, refused); }), message) << refused;
    EXPECT_EQ(tree(data), data_before) << refused;
    EXPECT_EQ(read_text(out / "old.zip"), "old");
    EXPECT_EQ(out_names(), (std::vector<std::string>{"link.zip", "old.zip"})) << refused;
  }
}

TEST_F(ArchiveTest, ADataDirectoryWithoutDatabasesIsRefused) {
  root.write("data/notes.txt", "text");
  fs::create_directories(data / "bases");
  EXPECT_EQ(error_of([&] { archive_databases(data, target); }),
            "В выбранном каталоге данных базы не найдены");
  expect_clean_failure(tree(data));
}

TEST_F(ArchiveTest, InventoryRefusesLinksSpecialFilesAndUnsafeNames) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  struct Case {
    const char* label;
    std::function<void()> arrange;
    const char* message;  // the start of the message
  };
  const Case cases[] = {
      {"linked file", [&] { fs::create_symlink(root / "outside.db", data / "bases/l.db"); },
       "Ссылка/reparse point в пути запрещена"},
      {"linked directory", [&] { fs::create_directory_symlink(out, data / "bases/dir"); },
       "Ссылка/reparse point в пути запрещена"},
      {"linked tree",
       [&] {
         fs::remove_all(data / "bases");
         fs::create_directory_symlink(out, data / "bases");
       },
       "Ссылка/reparse point в пути запрещена"},
      {"pipe", [&] { ASSERT_TRUE(test::make_fifo(data / "bases/pipe")); }, "Ожидался обычный файл"},
      {"reserved name", [&] { root.write("data/bases/con.db", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
      {"colon", [&] { root.write("data/calendar/a:b", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
      // A top-level database is refused by its name just the same, never left out.
      {"top-level name that is not UTF-8", [&] { root.write("data/\xFF.db", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
      {"top-level journal whose name is not UTF-8", [&] { root.write("data/a\xC3.db-wal", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
      {"top-level name Windows refuses", [&] { root.write("data/a?b.sqlite", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
      {"top-level device name", [&] { root.write("data/con.db", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
      {"top-level name of 241 bytes",
       [&] { root.write("data/" + std::string(235, 'x') + ".sqlite3", "x"); },
       "Недопустимое или слишком длинное имя базы: резервная копия не создана"},
  };
  for (const Case& c : cases) {
    fs::remove_all(data);
    root.write("data/bases/ok.db", "x");
    c.arrange();
    EXPECT_THAT(error_of([&] { inventory(data); }), StartsWith(c.message)) << c.label;
  }
}

TEST_F(ArchiveTest, InventoryHoldsAtMostTenThousandFiles) {
  root.write("data/project.json", "{}");
  fs::create_directories(data / "bases");
  for (int i = 1; i < 10000; ++i) std::ofstream(data / "bases" / std::to_string(i));
  EXPECT_EQ(inventory(data).size(), 10000u);
  std::ofstream(data / "bases" / "one-more");
  EXPECT_EQ(error_of([&] { inventory(data); }), "Слишком много файлов для одного архива");
}

TEST_F(ArchiveTest, AChangeBetweenTheTwoInventoriesFailsAndLeavesNoArchive) {
  expect_change_found("file added", [&] { test::make_database(data / "bases/new/c.db", 1); });
}

// Sixteen sparse files of 2 GiB each (the digest limit per file) make exactly 32 GiB; every one
// is hashed in full, so this test reads 64 GiB of zeros.
TEST_F(ArchiveTest, TheTotalMayReachThirtyTwoGibibytesButNotExceedIt) {
  for (int i = 0; i < 16; ++i) {
    test::make_sparse(data / "bases" / ("part-" + std::to_string(10 + i)), kBackupDigestLimit);
  }
  struct LimitPassed {};
  const BackupProbe stop = [](BackupPoint point) {
    if (point == BackupPoint::hashed) throw LimitPassed();
  };
  EXPECT_THROW(archive_databases(data, target, stop), LimitPassed);
  EXPECT_THAT(out_names(), ::testing::IsEmpty());

  root.write("data/bases/z", "1");
  EXPECT_EQ(error_of([&] { archive_databases(data, target, stop); }),
            "Архив превышает ограничение 32 ГБ");
  EXPECT_THAT(out_names(), ::testing::IsEmpty());
}

TEST_F(ArchiveTest, AFailedFileStepLeavesNeitherTargetNorTemporaryArchive) {
  test::make_database(data / "project.sqlite", 5);
  test::make_database(data / "bases/b.db", 5);
  const auto data_before = tree(data);
  using platform::fault::Operation;
  const std::pair<Operation, std::string> cases[] = {
      {Operation::create, "Резервная копия: создание ZIP ["},
      {Operation::write, "Резервная копия: завершение файла в ZIP ["},
      {Operation::flush, "Резервная копия: закрытие ZIP ["},
      {Operation::move, "Резервная копия: сохранение ZIP; существующие файлы не заменяются [" +
                            target.string() + "] (Win32 23): "},
  };
  for (const auto& [operation, message] : cases) {
    std::string error;
    {
      const platform::fault::Scoped fault({.nth = 1, .error_number = EIO, .only = operation});
      error = error_of([&] { archive_databases(data, target); });
    }
    EXPECT_THAT(error, StartsWith(message)) << static_cast<int>(operation);
    expect_clean_failure(data_before);
  }
}

TEST_F(ArchiveTest, VerificationRefusesEveryDifferenceFromTheExpectedEntries) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  using Expected = std::map<std::string, ArchivedFile>;
  const Entries good = {{"a.db", "первая база"}, {"bases/b.db", std::string(100000, 'b')}};
  const Expected exact = {{"a.db", {sha256(good[0].second), good[0].second.size()}},
                          {"bases/b.db", {sha256(good[1].second), good[1].second.size()}}};
  const auto changed = [&](const std::function<void(Expected&)>& change) {
    Expected e = exact;
    change(e);
    return e;
  };
  struct Case {
    const char* label;
    Entries entries;
    Expected expected;
    std::string message;
  };
  const Case cases[] = {
      {"unexpected entry", good, changed([](Expected& e) { e.erase("bases/b.db"); }),
       "Неверный состав ZIP: bases/b.db"},
      {"missing entry", good, changed([](Expected& e) {
         e["c.db"] = {sha256(std::string()), 0};
       }),
       "Неполная резервная копия"},
      {"digest differs", good, changed([](Expected& e) { e["a.db"].sha256 = sha256("x"); }),
       "Хеш файла в ZIP не совпал: a.db"},
      {"entry longer", good, changed([](Expected& e) { e["bases/b.db"].size = 99999; }),
       "Повреждён ZIP"},
      {"entry shorter", good, changed([](Expected& e) { e["bases/b.db"].size = 100001; }),
       "Неполная резервная копия: bases/b.db"},
      {"duplicate entry", {good[0], good[1], good[0]}, exact, "Неверный состав ZIP: a.db"},
  };
  test::write_zip(root / "exact.zip", good);
  EXPECT_NO_THROW(verify_archive(root / "exact.zip", exact));
  for (const Case& c : cases) {
    const fs::path zip = root / (std::string(c.label) + ".zip");
    test::write_zip(zip, c.entries);
    EXPECT_EQ(error_of([&] { verify_archive(zip, c.expected); }), c.message) << c.label;
  }

  root.write("not-a-zip.zip", "PK but not really an archive");
  EXPECT_THAT(error_of([&] { verify_archive(root / "not-a-zip.zip", exact); }),
              StartsWith("Резервная копия: "));
}

TEST_F(ArchiveTest, AnArchiveTamperedAfterWritingFailsVerification) {
  test::make_database(data / "project.sqlite", 40);
  ASSERT_EQ(archive_databases(data, target), 1u);
  const nlohmann::json document = nlohmann::json::parse(test::read_zip(target).back().content);
  const std::string content = read_text(data / "project.sqlite");
  const std::map<std::string, ArchivedFile> expected = {
      {"project.sqlite", {document["files"]["project.sqlite"]["sha256"], content.size()}},
      {"Lumaret-backup.json", {sha256(document.dump(2)), document.dump(2).size()}}};
  ASSERT_NO_THROW(verify_archive(target, expected));

  // Flip one byte of the first entry's stored data (after its local header, name and extra).
  std::string zip = read_text(target);
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8;
  };
  const std::size_t data_start = 30 + u16(26) + u16(28);
  zip[data_start + 10] ^= 0x40;
  std::ofstream(target, std::ios::binary | std::ios::trunc) << zip;
  EXPECT_NE(error_of([&] { verify_archive(target, expected); }), "");
}

TEST(BackupMessages, LibarchiveAndSystemFailuresReadAsSpecifiedTexts) {
  const std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  EXPECT_NO_THROW(check(a.get(), ARCHIVE_OK, "stage", "name"));
  struct Case {
    const char* description;  // nullptr: no error string
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"boom", "bases/a.db",
       "Резервная копия: запись данных ZIP [bases/a.db] (libarchive -30, errno 28): boom"},
      {"сбой", "", "Резервная копия: запись данных ZIP (libarchive -30, errno 28): сбой"},
      {nullptr, "", "Резервная копия: запись данных ZIP (libarchive -30, errno 0): без описания"},
  };
  for (const Case& c : cases) {
    archive_clear_error(a.get());
    if (c.description != nullptr) archive_set_error(a.get(), 28, "%s", c.description);
    EXPECT_EQ(error_of([&] { check(a.get(), ARCHIVE_FATAL, "запись данных ZIP", c.name); }),
              c.message);
  }
  const std::string system_text = platform::system_message(2);
  ASSERT_FALSE(system_text.empty());
  EXPECT_EQ(std::string(win32_error("сохранение ZIP", 2, p8("/tmp/б.zip")).what()),
            "Резервная копия: сохранение ZIP [/tmp/б.zip] (Win32 2): " + system_text);
}

}  // namespace
}  // namespace lumaret
