// An installation below deep folders, as in a deep profile or network folder, where the files
// the updater works with lie beyond MAX_PATH: Windows takes such paths only in their extended
// form and the C++ library's directory iteration does not reach them there, so this runs the
// check, a repair, an update, a database backup and the diagnostics report through the
// platform layer's paths and walks.

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backup/backup_fixture.h"
#include "core/text.h"
#include "core/versions.h"
#include "setup/transactions/transaction_scene.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDataDirectoryUnits = 190;

// The folders below the scene's own directory that make its data directory 190 UTF-16 units
// long: short enough for the installed schedule core in it to start under Wine, whose
// CreateProcessW starts no program from a path of MAX_PATH units or more (Windows does, given
// the extended form), while the work areas, backups and staged files below it lie beyond 260
// units, where the C++ library's directory iteration stops on Windows. The program directory is
// as long.
fs::path long_folders() {
  // The scene's directory is made in the temporary directory as "lumaret-test-" + 12 digits.
  const std::size_t scene_dir =
      widen(path_utf8(fs::temp_directory_path() / "lumaret-test-000000000000")).size();
  std::size_t left = kDataDirectoryUnits - scene_dir - std::string("/data").size();
  fs::path below;
  for (const char* stem : {"Проекты и расписания отдела ", "Общая папка "}) {
    std::u16string name = widen(stem);
    name.resize(std::min<std::size_t>(left - 1, 100), u'x');
    left -= name.size() + 1;
    below /= p8(narrow(name));
    if (left <= 1) break;
  }
  return below;
}

TEST(LongDirectories, CheckUpdateRepairBackupAndDiagnosticsWork) {
  test::InstallationSpec spec;
  spec.calendar.reset();  // its core's path would reach MAX_PATH (see above)
  test::Scene scene(spec, long_folders());
  ASSERT_EQ(widen(path_utf8(scene.data_dir)).size(), kDataDirectoryUnits);
  scene.sign_in();
  scene.publish({.component = "shell", .version = "2.0.0"});  // the installed versions
  scene.publish({.component = "schedule", .version = "1.2.3"});

  test::repair_damaged_shell(scene);
  // An update of the shell, since the extracted package of a core would lie too deep in the
  // work area for Wine to start its self-test.
  scene.publish({.component = "shell", .version = "2.1.0"});
  test::update_component(scene, "shell", "2.0.0", "2.1.0");
  const fs::path backup = scene.state(
      "transactions/" + scene.last_journal().at("id").get<std::string>() + "/backups/000000");
  EXPECT_GT(widen(path_utf8(backup)).size(), 260u);
  EXPECT_TRUE(fs::exists(backup)) << "the update's first backup, beyond MAX_PATH";

  // SQLite makes the database in a short folder; it is then copied into the long one.
  test::make_database(scene.dir / "made.db", 20);
  const fs::path database = scene.data_dir / "bases" / "project.db";
  fs::create_directories(database.parent_path());
  fs::copy_file(scene.dir / "made.db", database);
  const fs::path archive = scene.dir / "backup.zip";
  EXPECT_EQ(scene.checked()->backup_databases(archive), 1u);
  bool archived = false;
  for (const test::ReadEntry& entry : test::read_zip(archive)) {
    if (entry.name == "bases/project.db") archived = entry.content == test::read_text(database);
  }
  EXPECT_TRUE(archived) << "the database from the long data directory, byte for byte";

  const std::string report = scene.checked()->diagnose(false).dump();
  EXPECT_NE(report.find("2.1.0"), std::string::npos) << report;
  EXPECT_EQ(report.find("filesystem"), std::string::npos) << report;
}

}  // namespace
}  // namespace lumaret
