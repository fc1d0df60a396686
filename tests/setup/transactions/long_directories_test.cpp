// An installation below deep folders, as in a deep profile or network folder, where the files
// the updater works with lie beyond MAX_PATH: Windows takes such paths only in their extended
// form and the C++ library's directory iteration does not reach them there, so this runs the
// check, a repair, an update, a database backup and the diagnostics report through the
// platform layer's paths and walks. Deeper still, Windows cannot start the installation's
// programs at all (platform/start_limit.h): the check and the transaction then refuse before
// they write or start anything, while the backup and the report, which start nothing, work.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_fixture.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/start_limit.h"
#include "setup/layout.h"
#include "setup/transactions/transaction_scene.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

std::size_t units(const fs::path& path) { return widen(path_utf8(path)).size(); }

// The folders below the scene's own directory that make its data directory `data_units` UTF-16
// units long; the program directory is three units longer.
fs::path long_folders(std::size_t data_units) {
  // The scene's directory is made in the temporary directory as "lumaret-test-" + 12 digits.
  const std::size_t scene_dir = units(fs::temp_directory_path() / "lumaret-test-000000000000");
  std::size_t left = data_units - scene_dir - std::string("/data").size();
  fs::path below;
  for (const char* stem : {"Проекты и расписания отдела ", "Общая папка ", "Архив "}) {
    std::u16string name = widen(stem);
    name.resize(std::min<std::size_t>(left - 1, 100), u'x');
    left -= name.size() + 1;
    below /= p8(narrow(name));
    if (left <= 1) break;
  }
  return below;
}

// Whether this system starts programs only from paths of limited length (Windows).
bool start_limited() { return platform::start_path_limit().has_value(); }

// A database of the long data directory goes into the backup byte for byte. SQLite makes it in
// a short folder; it is then copied into the long one.
void expect_database_backed_up(const test::Scene& scene) {
  test::make_database(scene.dir / "made.db", 20);
  const fs::path database = scene.data_dir / "bases" / "project.db";
  ensure_dir(database.parent_path());
  copy_checked(scene.dir / "made.db", database);
  const fs::path archive = scene.dir / "backup.zip";
  EXPECT_EQ(Setup(scene.config(), test::dev_release_public_text()).backup_databases(archive), 1u);
  bool archived = false;
  for (const test::ReadEntry& entry : test::read_zip(archive)) {
    if (entry.name == "bases/project.db") {
      archived = entry.content == test::read_text(scene.dir / "made.db");
    }
  }
  EXPECT_TRUE(archived) << "the database from the long data directory, byte for byte";
}

// The report, as the diagnostics job makes it (with the catalog check), without a library's
// text in it.
nlohmann::json report_of(const test::Scene& scene) {
  Setup setup(scene.config("diagnostics"), test::dev_release_public_text());
  const nlohmann::json report = setup.diagnose(true);
  EXPECT_EQ(report.dump().find("filesystem"), std::string::npos) << report.dump();
  return report;
}

TEST(LongDirectories, CheckUpdateRepairBackupAndDiagnosticsWork) {
  // Short enough for the installed schedule core to start under Wine, whose CreateProcessW
  // starts no program from a path of MAX_PATH units or more, while the work areas, backups and
  // staged files below it lie beyond 260 units, where the C++ library's directory iteration
  // stops on Windows.
  constexpr std::size_t kDataUnits = 190;
  test::InstallationSpec spec;
  spec.calendar.reset();  // its core's path would reach MAX_PATH
  test::Scene scene(spec, long_folders(kDataUnits));
  ASSERT_EQ(units(scene.data_dir), kDataUnits);
  scene.sign_in();
  scene.publish({.component = "shell", .version = "2.0.0"});  // the installed versions
  scene.publish({.component = "schedule", .version = "1.2.3"});

  test::repair_damaged_shell(scene);
  scene.publish({.component = "shell", .version = "2.1.0"});
  test::update_component(scene, "shell", "2.0.0", "2.1.0");
  const fs::path backup = scene.state(
      "transactions/" + scene.last_journal().at("id").get<std::string>() + "/backups/000000");
  EXPECT_GT(units(backup), 260u);
  EXPECT_TRUE(platform::attributes(backup)) << "the update's first backup, beyond MAX_PATH";

  expect_database_backed_up(scene);
  EXPECT_NE(report_of(scene).dump().find("2.1.0"), std::string::npos);

  // A core's update starts the new core's self-test in the work area, 287 units deep: where
  // programs start only from shorter paths, the transaction refuses before it writes anything.
  scene.publish({.component = "schedule", .version = "1.3.0"});
  if (start_limited()) {
    auto setup = scene.checked();
    const test::Tree before = scene.snapshot();
    const auto refusal = test::diagnostic_of([&] { setup->apply({"schedule"}, false, {}); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_STREQ(refusal->what(), kPathTooLong);
    EXPECT_EQ(refusal->code, "path_too_long");
    EXPECT_EQ(test::differences(before, scene.snapshot()), std::vector<std::string>{});
  } else {
    test::update_component(scene, "schedule", "1.2.3", "1.3.0");
  }
}

TEST(LongDirectories, BeyondThreeHundredUnitsOnlyWhatStartsNoProgramRuns) {
  constexpr std::size_t kDataUnits = 310;
  test::Scene scene(test::InstallationSpec{}, long_folders(kDataUnits));
  ASSERT_EQ(units(scene.data_dir), kDataUnits);
  scene.sign_in();
  scene.publish({.component = "shell", .version = "2.0.0"});  // the installed versions
  scene.publish({.component = "schedule", .version = "1.2.3"});
  scene.publish({.component = "calendar", .version = "1.2.3"});
  scene.publish({.component = "schedule", .version = "1.3.0"});

  if (start_limited()) {
    // Neither the launch nor a core could start from here: the check of every mode, and so
    // every job that applies or repairs (each checks first), ends with the one message before
    // it starts or writes anything.
    const test::Tree before = scene.snapshot();
    for (const char* mode : {"update", "repair", "install"}) {
      lumaret::Setup setup(scene.config(mode), test::dev_release_public_text());
      const auto refusal = test::diagnostic_of([&] { setup.check(); });
      ASSERT_TRUE(refusal.has_value()) << mode;
      EXPECT_STREQ(refusal->what(), kPathTooLong) << mode;
      EXPECT_EQ(refusal->details.at("limit_units"), 259) << mode;
      EXPECT_TRUE(setup.rows.empty()) << mode;
    }
    EXPECT_EQ(test::differences(before, scene.snapshot()), std::vector<std::string>{});
  } else {
    test::update_component(scene, "schedule", "1.2.3", "1.3.0");
    test::repair_damaged_shell(scene);
  }

  expect_database_backed_up(scene);
  const nlohmann::json report = report_of(scene);
  EXPECT_EQ(report.at("components").size(), 3u);
  if (start_limited()) {
    EXPECT_EQ(report.at("network_diagnostic").at("reason_code"), "path_too_long") << report;
  } else {
    EXPECT_EQ(report.at("releases").size(), 3u) << report;
  }
}

}  // namespace
}  // namespace lumaret
