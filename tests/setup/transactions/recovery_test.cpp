#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "platform/fault_injection.h"
#include "setup/setup.h"
#include "setup/state/journal.h"
#include "support/expect_error.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/processes/running_copy.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using nlohmann::json;
using test::kNoError;
using test::outcome_of;

const std::string kConflict =
    "Восстановление неполное: чужие изменения обнаружены; журнал и резервные копии сохранены";

Config config_in(const test::TempDir& root, const std::string& mode) {
  Config config;
  config.install_dir = root / "program";
  config.data_dir = root / "data";
  config.mode = mode;
  return config;
}

// One installation in a directory of its own, with a journal planned on it the way a
// transaction's preparation plans it (real backups and prepared copies).
struct Scene {
  explicit Scene(const std::string& mode = "repair") : setup(config_in(dir, mode), "") {
    journal.mode = "update";
    journal.id = random_hex(16);
    journal.install_dir = path_utf8(setup.install_dir);
    journal.data_dir = path_utf8(setup.data_dir);
  }

  fs::path file(const std::string& key) const { return setup.resolve(key); }
  std::string content(const std::string& key) const {
    return fs::exists(file(key)) ? test::read_text(file(key)) : "<missing>";
  }
  void put(const std::string& key, const std::string& text) const {
    dir.write(file(key).lexically_relative(dir.path()), text);
  }
  void plan(const std::string& key, const std::string& text) {
    setup.add_change(journal, key, sources.write(random_hex(4), text));
  }
  fs::path prepared(std::size_t number) const {
    const Change& change = journal.changes.at(number);
    return file(change.key).parent_path() / change.temp;
  }
  // Moves the prepared copy over its target, as the commit does.
  void commit(std::size_t number) const {
    replace_file(prepared(number), file(journal.changes[number].key));
  }
  void commit_all() const {
    for (std::size_t number = 0; number < journal.changes.size(); ++number) commit(number);
  }
  // A file written into a new version directory outside the plan.
  void create(const std::string& key, const std::string& text) {
    put(key, text);
    journal.created[key] = sha256(text);
  }
  void write_pending() const {
    write_atomic(setup.state("setup-pending.json"), to_json(journal).dump());
  }
  test::Tree disk() const { return test::snapshot(dir.path()); }

  // The files of the installation that a transaction and its undo are about: everything but
  // the updater's state directory (journal, locks, work area), the lock files the locks
  // create, directories, and restored copies that a crash left half way.
  test::Tree files() const {
    test::Tree tree;
    for (const auto& [name, digest] : disk()) {
      const bool bookkeeping = name.starts_with("data/runtime/lumaret-updater/") ||
                               name.ends_with("app.lock") ||
                               name.ends_with(".lumaret-shell-update.lock") || digest == "dir" ||
                               name.find(".lumaret-restore-") != std::string::npos;
      if (!bookkeeping) tree[name] = digest;
    }
    return tree;
  }

  // A transaction over both directories: a new core file, a replaced pointer and shell file, a
  // new binding, and one created file; the user's databases lie beside it.
  void update_transaction() {
    put("data/runtime/current.json", "pointer 1.0");
    put("program/resources/app/package.json", "shell 1.0");
    dir.write("data/project.sqlite", "user data");
    dir.write("data/bases/a.sqlite", "more user data");
    original = files();
    plan("data/runtime/versions/2.0/halvarde-core.exe", "core 2.0");
    plan("data/runtime/current.json", "pointer 2.0");
    plan("program/resources/app/package.json", "shell 2.0");
    setup.stage_profile_binding(journal);
    create("data/runtime/versions/2.0/core.dll", "library 2.0");
  }

  test::TempDir dir;
  test::TempDir sources;
  lumaret::Setup setup;
  Journal journal;
  test::Tree original;  // `files()` before the transaction
};

const std::string kKey = "data/runtime/current.json";

// Every restored copy (".lumaret-restore-") of the scene.
std::vector<fs::path> restored_copies(const Scene& scene) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(scene.dir.path())) {
    if (entry.path().filename().string().starts_with(".lumaret-restore-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

struct DecisionCase {
  const char* label;
  bool existed;         // the target held "old" before the transaction
  std::string current;  // "uncommitted", "new", "other", or "" for deleted after the commit
  std::string result;   // the target's content afterwards, "<missing>" when absent
  bool conflict;
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.label; }

class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, UndoesOrLeavesTheTarget) {
  const DecisionCase& c = GetParam();
  Scene scene;
  if (c.existed) scene.put(kKey, "old");
  scene.plan(kKey, "new");
  if (c.current != "uncommitted") scene.commit(0);
  if (c.current == "other") scene.put(kKey, "other");
  if (c.current.empty()) fs::remove(scene.file(kKey));

  EXPECT_EQ(outcome_of([&] { scene.setup.restore_plan(scene.journal); }),
            c.conflict ? kConflict : kNoError);
  EXPECT_EQ(scene.content(kKey), c.result);
  EXPECT_FALSE(fs::exists(scene.prepared(0)))
      << "a prepared copy holding the new content is removed";
  if (c.existed) {
    EXPECT_EQ(test::read_text(scene.setup.backup(scene.journal, 0)), "old");
  }
  for (const auto& entry : scene.disk()) {
    EXPECT_EQ(entry.first.find(".lumaret-restore-"), std::string::npos) << entry.first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recovery, Decision,
    ::testing::Values(
        DecisionCase{"missing_with_nothing_before", false, "", "<missing>", false},
        DecisionCase{"missing_with_content_before", true, "", "old", false},
        DecisionCase{"equal_to_before_never_committed", true, "uncommitted", "old", false},
        DecisionCase{"created_never_committed", false, "uncommitted", "<missing>", false},
        DecisionCase{"equal_to_after_with_nothing_before", false, "new", "<missing>", false},
        DecisionCase{"equal_to_after_with_content_before", true, "new", "old", false},
        DecisionCase{"edited_with_nothing_before", false, "other", "other", true},
        DecisionCase{"edited_with_content_before", true, "other", "other", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Recovery, ConflictsLeaveExactlyTheForeignFilesAndUndoTheRest) {
  Scene scene;
  scene.update_transaction();
  scene.create("data/runtime/versions/2.0/edited.dat", "created");
  scene.commit_all();
  scene.put("data/runtime/current.json", "edited by hand");
  scene.put("data/runtime/versions/2.0/edited.dat", "edited too");

  EXPECT_EQ(outcome_of([&] { scene.setup.restore_plan(scene.journal); }), kConflict);
  test::Tree expected = scene.original;
  expected["data/runtime/current.json"] = sha256(std::string("edited by hand"));
  expected["data/runtime/versions/2.0/edited.dat"] = sha256(std::string("edited too"));
  EXPECT_EQ(scene.files(), expected);
  // The backup of the conflicting change stays for a later run.
  EXPECT_EQ(test::read_text(scene.setup.backup(scene.journal, 1)), "pointer 1.0");
}

TEST(Recovery, BackupThatNoLongerMatchesIsAConflict) {
  Scene scene;
  scene.put(kKey, "old");
  scene.plan(kKey, "new");
  scene.plan("data/runtime/calendar/current.json", "calendar");
  scene.commit_all();
  scene.dir.write(scene.setup.backup(scene.journal, 0).lexically_relative(scene.dir.path()),
                  "tampered");

  EXPECT_EQ(outcome_of([&] { scene.setup.restore_plan(scene.journal); }), kConflict);
  EXPECT_EQ(scene.content(kKey), "new");
  EXPECT_EQ(scene.content("data/runtime/calendar/current.json"), "<missing>");
}

TEST(Recovery, MissingBackupStopsTheRestoration) {
  Scene scene;
  scene.put(kKey, "old");
  scene.plan(kKey, "new");
  scene.commit_all();
  fs::remove(scene.setup.backup(scene.journal, 0));
  EXPECT_EQ(outcome_of([&] {
              scene.setup.restore_plan(scene.journal);
            }).rfind("Ожидался обычный файл: ", 0),
            0u);
  EXPECT_EQ(scene.content(kKey), "new");
}

TEST(Recovery, PreparedCopyWithOtherContentIsLeft) {
  Scene scene;
  scene.plan(kKey, "new");
  scene.dir.write(scene.prepared(0).lexically_relative(scene.dir.path()), "not ours");
  EXPECT_EQ(outcome_of([&] { scene.setup.restore_plan(scene.journal); }), kNoError);
  EXPECT_EQ(test::read_text(scene.prepared(0)), "not ours");
}

TEST(Recovery, SecondRunAfterSuccessChangesNothing) {
  Scene scene;
  scene.update_transaction();
  scene.commit(1);  // a commit interrupted after its first changes
  scene.commit(2);
  scene.setup.restore_plan(scene.journal);
  EXPECT_EQ(scene.files(), scene.original);
  const test::Tree after = scene.disk();
  scene.setup.restore_plan(scene.journal);
  EXPECT_EQ(scene.disk(), after);
}

// Observes the order of the undo: a crash at the first restoring move, and at the first
// deletion, shows which files had already been undone.
TEST(Recovery, ChangesAreUndoneLastFirstAndCreatedFilesAfterThem) {
  Scene scene;
  scene.put("data/runtime/current.json", "pointer 1.0");
  scene.put("data/runtime/calendar/current.json", "calendar 1.0");
  scene.plan("data/runtime/current.json", "pointer 2.0");
  scene.plan("data/runtime/calendar/current.json", "calendar 2.0");
  scene.create("data/runtime/versions/2.0/core.dll", "library 2.0");
  scene.commit_all();
  {
    fault::Scoped crash({.nth = 2, .mode = fault::Mode::crash, .only = fault::Operation::replace});
    EXPECT_NE(outcome_of([&] { scene.setup.restore_plan(scene.journal); }), kNoError);
  }
  EXPECT_EQ(scene.content("data/runtime/calendar/current.json"), "calendar 1.0");
  EXPECT_EQ(scene.content("data/runtime/current.json"), "pointer 2.0");
  // The crash left the restored copy of the pointer beside it; the next run removes it first,
  // so its second deletion is the first created file.
  ASSERT_EQ(restored_copies(scene).size(), 1u);
  {
    fault::Scoped crash({.nth = 2, .mode = fault::Mode::crash, .only = fault::Operation::remove});
    EXPECT_NE(outcome_of([&] { scene.setup.restore_plan(scene.journal); }), kNoError);
  }
  EXPECT_EQ(scene.content("data/runtime/current.json"), "pointer 1.0");
  EXPECT_EQ(scene.content("data/runtime/versions/2.0/core.dll"), "library 2.0");
  scene.setup.restore_plan(scene.journal);
  EXPECT_EQ(scene.content("data/runtime/versions/2.0/core.dll"), "<missing>");
  EXPECT_TRUE(restored_copies(scene).empty());
}

struct RefusalCase {
  const char* label;
  std::function<void(Scene&)> spoil;
  std::string error;
};

TEST(Recovery, BadJournalIsRefusedBeforeAnyFileChanges) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  const std::vector<RefusalCase> cases = {
      {"another installation",
       [](Scene& s) { s.journal.install_dir = path_utf8(s.dir / "elsewhere"); },
       "Журнал относится к другой установке"},
      {"a key outside the closed set",
       [](Scene& s) { s.journal.changes[0].key = "data/project.sqlite"; },
       "Операция не может изменять пользовательские данные"},
      {"a created key outside the closed set",
       [](Scene& s) { s.journal.created["data/bases/a.sqlite"] = sha256(std::string("x")); },
       "Операция не может изменять пользовательские данные"},
      {"a damaged digest", [](Scene& s) { s.journal.changes[1].after = "0"; },
       "Повреждён план изменений"},
      {"a link in the path of the first change",
       [](Scene& s) {
         s.journal.created.clear();
         fs::rename(s.dir / "data/runtime/versions", s.dir / "moved");
         fs::create_directory_symlink(s.dir / "moved", s.dir / "data/runtime/versions");
       },
       "Ссылка/reparse point в пути запрещена"},
      {"a link in the path of a created file",
       [](Scene& s) {
         s.create("data/runtime/calendar/versions/2.0/core.exe", "calendar 2.0");
         fs::rename(s.dir / "data/runtime/calendar/versions", s.dir / "moved");
         fs::create_directory_symlink(s.dir / "moved", s.dir / "data/runtime/calendar/versions");
       },
       "Ссылка/reparse point в пути запрещена"},
  };
  for (const RefusalCase& c : cases) {
    Scene scene;
    scene.update_transaction();
    scene.commit_all();
    c.spoil(scene);
    const test::Tree before = scene.disk();
    EXPECT_EQ(outcome_of([&] { scene.setup.restore_plan(scene.journal); }), c.error) << c.label;
    EXPECT_EQ(scene.disk(), before) << c.label;
  }
}

TEST(Recover, PutsTheInstallationBackAndDeletesTheJournal) {
  Scene scene;
  scene.update_transaction();
  scene.write_pending();
  scene.commit_all();
  ASSERT_TRUE(scene.setup.pending());

  scene.setup.recover();
  EXPECT_EQ(scene.files(), scene.original);
  EXPECT_FALSE(scene.setup.pending());
  EXPECT_FALSE(fs::exists(scene.setup.state("setup-pending.json")));
  // The undone transaction's work area, backups and all, has served its purpose.
  EXPECT_FALSE(fs::exists(scene.setup.state("transactions/" + scene.journal.id)));
  EXPECT_EQ(outcome_of([&] { scene.setup.recover(); }), "Не найден незавершённый журнал установки");
}

TEST(Recover, PreviousGenerationJournalAloneTouchesNothing) {
  Scene scene;
  scene.update_transaction();
  scene.commit_all();
  scene.dir.write("data/runtime/lumaret-updater/pending.json", "{}");
  const test::Tree before = scene.disk();
  EXPECT_TRUE(scene.setup.pending());
  EXPECT_NE(outcome_of([&] { scene.setup.recover(); }).find("pending.json"), std::string::npos);
  EXPECT_EQ(scene.disk(), before);

  // With both present, the own journal is recovered and the old one left as it is.
  scene.write_pending();
  scene.setup.recover();
  EXPECT_EQ(scene.files(), scene.original);
  EXPECT_EQ(test::read_text(scene.dir / "data/runtime/lumaret-updater/pending.json"), "{}");
  EXPECT_TRUE(scene.setup.pending());
}

TEST(Recover, RefusesDiagnosticsModeAndAMissingJournal) {
  Scene diagnostics("diagnostics");
  diagnostics.write_pending();
  EXPECT_EQ(outcome_of([&] { diagnostics.setup.recover(); }),
            "Для восстановления выберите режим repair");
  Scene empty;
  EXPECT_EQ(outcome_of([&] { empty.setup.recover(); }), "Не найден незавершённый журнал установки");
  EXPECT_EQ(empty.disk(), test::Tree{});
}

struct FailureCase {
  const char* label;
  std::function<std::shared_ptr<void>(Scene&)> arrange;  // holds what it needs while recovering
  std::string error;
};

std::shared_ptr<void> hold(const fs::path& path, bool byte_lock) {
  return std::make_shared<Lock>(path, byte_lock);
}

// A harmless program copied into `directory` and started; it runs until the owner ends it.
std::shared_ptr<void> run_inside(const fs::path& directory) {
  return std::make_shared<test::RunningCopy>(directory / "helper");
}

TEST(Recover, FailureKeepsTheJournalAndTheFiles) {
  const std::string busy = "Другой updater/приложение удерживает блокировку";
  const std::vector<FailureCase> cases = {
      {"updater lock held", [](Scene& s) { return hold(s.setup.state("updater.lock"), false); },
       busy},
      {"shell update lock held",
       [](Scene& s) {
         return hold(s.dir / "program/resources/app/.lumaret-shell-update.lock", false);
       },
       busy},
      {"application running", [](Scene& s) { return hold(s.dir / "data/app.lock", true); },
       "Приложение ещё работает"},
      {"calendar module running",
       [](Scene& s) { return hold(s.dir / "data/calendar/app.lock", true); },
       "Приложение ещё работает"},
      {"a program running from the program directory",
       [](Scene& s) { return run_inside(s.dir / "program"); },
       "Закройте Люмарет перед установкой обновления"},
      {"journal of another installation",
       [](Scene& s) {
         s.journal.data_dir = path_utf8(s.dir / "other");
         s.write_pending();
         return nullptr;
       },
       "Журнал относится к другой установке"},
      {"journal without changes member",
       [](Scene& s) {
         json document = to_json(s.journal);
         document.erase("changes");
         write_atomic(s.setup.state("setup-pending.json"), document.dump());
         return nullptr;
       },
       ""},
  };
  for (const FailureCase& c : cases) {
    Scene scene;
    scene.update_transaction();
    scene.write_pending();
    scene.commit_all();
    const std::shared_ptr<void> held = c.arrange(scene);
    const test::Tree before = scene.files();
    const std::string error = outcome_of([&] { scene.setup.recover(); });
    if (c.error.empty()) {
      EXPECT_NE(error, kNoError) << c.label;
    } else {
      EXPECT_EQ(error, c.error) << c.label;
    }
    EXPECT_EQ(scene.files(), before) << c.label;
    EXPECT_TRUE(scene.setup.pending()) << c.label;
  }
}

TEST(Recover, ConflictKeepsTheJournalUntilResolvedByHand) {
  Scene scene;
  scene.update_transaction();
  scene.write_pending();
  scene.commit_all();
  scene.put("program/resources/app/package.json", "edited by hand");

  EXPECT_EQ(outcome_of([&] { scene.setup.recover(); }), kConflict);
  EXPECT_TRUE(scene.setup.pending());
  EXPECT_EQ(scene.content("program/resources/app/package.json"), "edited by hand");
  EXPECT_EQ(scene.content("data/runtime/current.json"), "pointer 1.0");

  scene.put("program/resources/app/package.json", "shell 1.0");
  scene.setup.recover();
  EXPECT_EQ(scene.files(), scene.original);
  EXPECT_FALSE(scene.setup.pending());
}

// A recovery that dies at any of its file operations can be run again to the same end.
TEST(Recover, CrashAtEveryStepCanBeRecoveredAgain) {
  std::uint64_t steps = 0;
  {
    Scene scene;
    scene.update_transaction();
    scene.write_pending();
    scene.commit_all();
    fault::Scoped count({.nth = 0});
    scene.setup.recover();
    steps = fault::count();
  }
  ASSERT_GT(steps, 5u);
  for (std::uint64_t nth = 1; nth <= steps; ++nth) {
    Scene scene;
    scene.update_transaction();
    scene.write_pending();
    scene.commit_all();
    {
      fault::Scoped crash({.nth = nth, .mode = fault::Mode::crash});
      EXPECT_NE(outcome_of([&] { scene.setup.recover(); }), kNoError) << "crash at " << nth;
    }
    EXPECT_TRUE(scene.setup.pending()) << "crash at " << nth;
    scene.setup.recover();
    EXPECT_EQ(scene.files(), scene.original) << "crash at " << nth;
    EXPECT_FALSE(scene.setup.pending()) << "crash at " << nth;
  }
}

}  // namespace
}  // namespace lumaret
