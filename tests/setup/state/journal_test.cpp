#include "setup/state/journal.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/fault_injection.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::kNoError;
using test::outcome_of;

const std::string kDigestA = sha256(std::string("a"));
const std::string kDigestB = sha256(std::string("b"));

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() : setup(config(dir), "") {}

  static Config config(const test::TempDir& root) {
    Config config;
    config.install_dir = root / "program";
    config.data_dir = root / "data";
    return config;
  }

  Journal fresh() const {
    Journal journal;
    journal.mode = "update";
    journal.id = random_hex(16);
    journal.install_dir = path_utf8(setup.install_dir);
    journal.data_dir = path_utf8(setup.data_dir);
    return journal;
  }

  test::Tree disk() const { return test::snapshot(dir.path()); }

  test::TempDir dir;
  lumaret::Setup setup;
};

TEST_F(JournalTest, RoundTripGivesAnEqualJournal) {
  Journal journal = fresh();
  journal.changes = {{"data/runtime/current.json", kDigestA, kDigestB, ".lumaret-setup-new-1"},
                     {"program/lumaret-install.json", "", kDigestA, ".lumaret-setup-new-2"}};
  journal.created = {{"data/runtime/versions/1.2.3/halvarde-core.exe", kDigestB},
                     {"data/runtime/versions/1.2.3/a.txt", kDigestA}};
  const std::string text = to_json(journal).dump();
  EXPECT_EQ(parse_journal(json::parse(text)), journal) << text;
  // "before" is written even when empty; members come in key order.
  EXPECT_NE(text.find(R"("before":"")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"({"changes":)"), 0u) << text;

  const std::string empty = to_json(fresh()).dump();
  EXPECT_NE(empty.find(R"("changes":[])"), std::string::npos) << empty;
  EXPECT_NE(empty.find(R"("created":{})"), std::string::npos) << empty;
}

TEST_F(JournalTest, ReadingDefaultsOptionalMembersAndRefusesWrongOnes) {
  json document = to_json(fresh());
  document.erase("mode");
  document.erase("created");
  document["changes"] = json::array({{{"key", "data/runtime/current.json"},
                                      {"after", kDigestA},
                                      {"temp", ".lumaret-setup-new-x"}}});
  const Journal read = parse_journal(document);
  EXPECT_EQ(read.mode, "");
  EXPECT_TRUE(read.created.empty());
  ASSERT_EQ(read.changes.size(), 1u);
  EXPECT_EQ(read.changes[0].before, "");
  EXPECT_EQ(outcome_of([&] { setup.validate_journal(read); }),
            "Журнал относится к другой установке");

  const std::vector<std::pair<std::string, std::function<void(json&)>>> broken = {
      {"no id", [](json& d) { d.erase("id"); }},
      {"no changes", [](json& d) { d.erase("changes"); }},
      {"changes an object", [](json& d) { d["changes"] = json::object(); }},
      {"change without temp",
       [](json& d) {
         d["changes"] = json::array({{{"key", "k"}, {"after", "a"}}});
       }},
      {"change not an object", [](json& d) { d["changes"] = json::array({"x"}); }},
      {"created an array", [](json& d) { d["created"] = json::array(); }},
      {"created value a number",
       [](json& d) {
         d["created"] = {{"data/runtime/current.json", 1}};
       }},
      {"schema a string", [](json& d) { d["schema"] = "1"; }},
      {"schema true", [](json& d) { d["schema"] = true; }},
      {"schema null", [](json& d) { d["schema"] = nullptr; }},
      {"mode a number", [](json& d) { d["mode"] = 1; }},
  };
  for (const auto& [label, edit] : broken) {
    json copy = to_json(fresh());
    edit(copy);
    EXPECT_THROW(parse_journal(copy), json::exception) << label;
  }
}

TEST_F(JournalTest, SchemaOutside32BitsNeverReadsAsAValidVersion) {
  for (const json& schema : {json(4294967297LL), json(1.5), json(-4294967295LL)}) {
    json document = to_json(fresh());
    document["schema"] = schema;
    EXPECT_EQ(outcome_of([&] { setup.validate_journal(parse_journal(document)); }),
              "Журнал относится к другой установке")
        << schema;
  }
  json whole = to_json(fresh());
  whole["schema"] = 1.0;
  EXPECT_EQ(outcome_of([&] { setup.validate_journal(parse_journal(whole)); }), kNoError);
}

struct ValidationCase {
  const char* label;
  std::function<void(Journal&)> edit;
  std::string error;  // kNoError: the journal passes
};

TEST_F(JournalTest, ValidationChecksInOrder) {
  const std::string other = "Журнал относится к другой установке";
  const std::string plan = "Повреждён план изменений";
  const auto change = [](Journal& j, Change c) { j.changes.push_back(std::move(c)); };
  const Change good{"data/runtime/current.json", kDigestA, kDigestB, ".lumaret-setup-new-0a1b"};
  const std::vector<ValidationCase> cases = {
      {"valid", [](Journal&) {}, kNoError},
      {"schema 2", [](Journal& j) { j.schema = 2; }, other},
      {"id of 31 hex digits", [](Journal& j) { j.id.pop_back(); }, other},
      {"id of 31 characters with G", [](Journal& j) { j.id = "G" + j.id.substr(2); }, other},
      {"id of 32 with G", [](Journal& j) { j.id[5] = 'G'; }, "Неверный идентификатор транзакции"},
      {"id in upper case", [](Journal& j) { j.id = "0123456789ABCDEF0123456789ABCDEF"; }, kNoError},
      {"missing mode", [](Journal& j) { j.mode.clear(); }, other},
      {"mode diagnostics", [](Journal& j) { j.mode = "diagnostics"; }, other},
      {"mode install", [](Journal& j) { j.mode = "install"; }, kNoError},
      {"another install_dir", [&](Journal& j) { j.install_dir = path_utf8(dir / "elsewhere"); },
       other},
      {"another data_dir", [&](Journal& j) { j.data_dir = path_utf8(dir / "program"); }, other},
      {"relative install_dir", [](Journal& j) { j.install_dir = "program"; }, other},
      {"empty data_dir", [](Journal& j) { j.data_dir.clear(); }, other},
      {"good change", [&](Journal& j) { change(j, good); }, kNoError},
      {"key of user data",
       [&](Journal& j) {
         change(j, {"data/project.sqlite", "", kDigestA, good.temp});
       },
       "Операция не может изменять пользовательские данные"},
      {"key with ..",
       [&](Journal& j) {
         change(j, {"data/runtime/versions/../../x", "", kDigestA, good.temp});
       },
       "Небезопасный путь транзакции"},
      {"duplicate key", [&](Journal& j) { change(j, good), change(j, good); }, plan},
      {"after not a digest",
       [&](Journal& j) {
         change(j, {good.key, "", "ABC", good.temp});
       },
       plan},
      {"after in upper case",
       [&](Journal& j) {
         change(j, {good.key, "", std::string(64, 'A'), good.temp});
       },
       plan},
      {"before not a digest",
       [&](Journal& j) {
         change(j, {good.key, "x", kDigestA, good.temp});
       },
       plan},
      {"temp exactly the prefix",
       [&](Journal& j) {
         change(j, {good.key, "", kDigestA, ".lumaret-setup-new-"});
       },
       kNoError},
      {"temp with a slash",
       [&](Journal& j) {
         change(j, {good.key, "", kDigestA, ".lumaret-setup-new-a/b"});
       },
       plan},
      {"temp of a restored copy",
       [&](Journal& j) {
         change(j, {good.key, "", kDigestA, ".lumaret-restore-0123456789ab"});
       },
       plan},
      {"temp a plain name",
       [&](Journal& j) {
         change(j, {good.key, "", kDigestA, "main.js"});
       },
       plan},
      {"temp with a colon",
       [&](Journal& j) {
         change(j, {good.key, "", kDigestA, ".lumaret-setup-new-a:b"});
       },
       plan},
      {"created good", [](Journal& j) { j.created["data/runtime/versions/1/a"] = kDigestA; },
       kNoError},
      {"created bad digest", [](Journal& j) { j.created["data/runtime/versions/1/a"] = "0"; },
       "Повреждён журнал новых файлов"},
      {"created outside the keys", [](Journal& j) { j.created["data/bases/a.sqlite"] = kDigestA; },
       "Операция не может изменять пользовательские данные"},
      {"plan checked before created",
       [&](Journal& j) {
         change(j, {good.key, "", "x", good.temp});
         j.created["data/runtime/versions/1/a"] = "0";
       },
       plan},
  };
  for (const ValidationCase& c : cases) {
    Journal journal = fresh();
    c.edit(journal);
    EXPECT_EQ(outcome_of([&] { setup.validate_journal(journal); }), c.error) << c.label;
  }
}

// The installation a journal names is its directories on disk: another spelling of the same
// directory is it, a spelling in capitals is it only where the file system folds case (on
// POSIX it names another directory), and while neither exists only the same spelling is it.
TEST_F(JournalTest, TheInstallationIsTheDirectoryOnDiskNotASpelling) {
  const auto capitals = [](const std::filesystem::path& directory) {
    std::string text = path_utf8(directory);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string other = "Журнал относится к другой установке";
  const auto outcome = [&](const std::string& data_dir) {
    Journal journal = fresh();
    journal.data_dir = data_dir;
    return outcome_of([&] { setup.validate_journal(journal); });
  };
  EXPECT_EQ(outcome(capitals(setup.data_dir)), other);  // neither exists yet
  std::filesystem::create_directories(setup.data_dir);
  const bool folds_case = std::filesystem::exists(p8(capitals(setup.data_dir)));
  EXPECT_EQ(outcome(capitals(setup.data_dir)), folds_case ? kNoError : other);
  EXPECT_EQ(outcome(path_utf8(setup.data_dir / ".." / "data")), kNoError);
  EXPECT_EQ(outcome(path_utf8(dir / "elsewhere")), other);
}

TEST_F(JournalTest, BackupsAreNumberedWithSixDigits) {
  const Journal journal = fresh();
  const fs::path work = setup.state("transactions/" + journal.id);
  EXPECT_EQ(setup.backup(journal, 0), work / "backups" / "000000");
  EXPECT_EQ(setup.backup(journal, 2), work / "backups" / "000002");
  EXPECT_EQ(setup.backup(journal, 17), work / "backups" / "000017");
}

TEST_F(JournalTest, AddChangeBacksUpAndPreparesWithoutTouchingTheTarget) {
  const fs::path source_new = dir.write("source/new.json", "new pointer");
  const fs::path source_core = dir.write("source/core.exe", "core");
  const fs::path pointer = dir.write("data/runtime/current.json", "old pointer");
  const fs::path binding = dir.write("program/lumaret-install.json", "old binding");
  Journal journal = fresh();

  // Change 0 creates a file, so it has no backup; the backups of later changes still count it.
  setup.add_change(journal, "data/runtime/versions/1.2.3/halvarde-core.exe", source_core);
  setup.add_change(journal, "data/runtime/current.json", source_new);
  setup.add_change(journal, "program/lumaret-install.json", source_new);

  ASSERT_EQ(journal.changes.size(), 3u);
  EXPECT_EQ(journal.changes[0].before, "");
  EXPECT_EQ(journal.changes[1].before, sha256(std::string("old pointer")));
  EXPECT_EQ(journal.changes[1].after, sha256(std::string("new pointer")));
  EXPECT_FALSE(fs::exists(setup.backup(journal, 0)));
  EXPECT_EQ(test::read_text(setup.backup(journal, 1)), "old pointer");
  EXPECT_EQ(test::read_text(setup.backup(journal, 2)), "old binding");
  EXPECT_EQ(test::read_text(pointer), "old pointer");
  EXPECT_EQ(test::read_text(binding), "old binding");
  for (const Change& change : journal.changes) {
    EXPECT_EQ(change.temp.size(), 19u + 24u) << change.temp;
    const fs::path prepared = setup.resolve(change.key).parent_path() / change.temp;
    EXPECT_EQ(sha256(test::read_text(prepared)), change.after) << change.key;
  }
  EXPECT_FALSE(fs::exists(dir / "data/runtime/versions/1.2.3/halvarde-core.exe"));
  EXPECT_EQ(outcome_of([&] { setup.validate_journal(journal); }), kNoError);
}

TEST_F(JournalTest, AddChangeOfContentAlreadyInPlaceRecordsAndWritesNothing) {
  const fs::path source = dir.write("source/pointer.json", "same");
  dir.write("data/runtime/current.json", "same");
  Journal journal = fresh();
  journal.changes.push_back({"data/runtime/current.json", "", kDigestA, ".lumaret-setup-new-a"});
  const Journal planned = journal;
  const test::Tree before = disk();

  setup.add_change(journal, "data/runtime/current.json", source);  // even with the key planned
  EXPECT_EQ(journal, planned);
  EXPECT_EQ(disk(), before);
}

TEST_F(JournalTest, AddChangeFailuresLeaveTheJournalUnchanged) {
  const fs::path source = dir.write("source/pointer.json", "new");
  dir.write("data/runtime/current.json", "old");
  Journal journal = fresh();
  setup.add_change(journal, "data/runtime/current.json", source);
  const Journal planned = journal;
  const test::Tree before = disk();

  EXPECT_EQ(outcome_of([&] {
              setup.add_change(journal, "data/runtime/current.json",
                               dir.write("source/other", "other"));
            }),
            "Дублирующийся путь транзакции");
  EXPECT_EQ(outcome_of([&] { setup.add_change(journal, "data/project.sqlite", source); }),
            "Операция не может изменять пользовательские данные");
  EXPECT_EQ(journal, planned);
  test::Tree expected = before;
  expected["source/other"] = sha256(std::string("other"));
  EXPECT_EQ(disk(), expected);

  // The prepared copy fails after the backup was written: the backup stays for the clean-up,
  // the journal and the target do not change.
  dir.write("data/runtime/calendar/current.json", "old calendar");
  {
    platform::fault::Scoped fail({.nth = 2, .only = platform::fault::Operation::copy});
    EXPECT_EQ(outcome_of([&] {
                setup.add_change(journal, "data/runtime/calendar/current.json", source);
              }).rfind("Копирование не удалось (Win32 ", 0),
              0u);
  }
  EXPECT_EQ(journal, planned);
  EXPECT_EQ(test::read_text(setup.backup(journal, 1)), "old calendar");
  EXPECT_EQ(test::read_text(dir / "data/runtime/calendar/current.json"), "old calendar");
}

TEST_F(JournalTest, AddBytesLeavesNoSourceFileBehind) {
  Journal journal = fresh();
  const fs::path work = setup.state("transactions/" + journal.id);
  setup.add_bytes(journal, "data/runtime/current.json", "{\"version\":\"1\"}");
  EXPECT_EQ(outcome_of([&] { setup.add_bytes(journal, "data/project.sqlite", "x"); }),
            "Операция не может изменять пользовательские данные");

  ASSERT_EQ(journal.changes.size(), 1u);
  EXPECT_EQ(journal.changes[0].after, sha256(std::string("{\"version\":\"1\"}")));
  EXPECT_EQ(test::snapshot(work), test::Tree{});  // the directory itself stays, empty
  EXPECT_TRUE(fs::is_directory(work));
}

TEST_F(JournalTest, StagedBindingIsTheCompactDocumentUnderItsKey) {
  Journal journal = fresh();
  setup.stage_profile_binding(journal);
  ASSERT_EQ(journal.changes.size(), 1u);
  const Change& change = journal.changes[0];
  EXPECT_EQ(change.key, "program/lumaret-install.json");
  EXPECT_EQ(change.before, "");
  EXPECT_EQ(test::read_text(dir / "program" / change.temp),
            (json{{"data_dir", path_utf8(setup.data_dir)}, {"schema", 1}}.dump()));
  EXPECT_FALSE(fs::exists(dir / "program/lumaret-install.json"));
}

TEST_F(JournalTest, ExistingBindingIsNeverStagedOver) {
  const fs::path binding = dir / "program/lumaret-install.json";
  const json foreign = {{"schema", 1}, {"data_dir", path_utf8(dir / "other")}};
  const json matching = {{"schema", 1.0}, {"data_dir", path_utf8(setup.data_dir)}, {"x", 2}};
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {matching.dump(2), kNoError},
           {foreign.dump(),
            "Привязка установки указывает на другой каталог данных или имеет неверный формат"},
           {"not json", "Не удалось прочитать привязку установки к профилю"}}) {
    dir.write("program/lumaret-install.json", text);
    const test::Tree before = disk();
    Journal journal = fresh();
    EXPECT_EQ(outcome_of([&] { setup.stage_profile_binding(journal); }), error) << text;
    EXPECT_TRUE(journal.changes.empty()) << text;
    EXPECT_EQ(disk(), before) << text;
  }
}

}  // namespace
}  // namespace lumaret
