// An installation whose program and data directories are each longer than 300 UTF-16 units, as
// an installation below a deep profile or network folder may be: Windows takes such paths only
// in their extended form and the C++ library's directory iteration does not reach them there,
// so this runs the check, an update, a repair, a database backup and the diagnostics report
// through the platform layer's paths and walks.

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

// Three folder names of 100 units each.
fs::path long_folders() {
  fs::path below;
  for (const char* stem : {"Проекты и расписания отдела ", "Общая папка ", "Люмарет "}) {
    std::u16string name = widen(stem);
    name.resize(100, u'x');
    below /= p8(narrow(name));
  }
  return below;
}

TEST(LongDirectories, CheckUpdateRepairBackupAndDiagnosticsWork) {
  test::Scene scene(test::InstallationSpec{}, long_folders());
  ASSERT_GT(widen(path_utf8(scene.install_dir)).size(), 300u);
  ASSERT_GT(widen(path_utf8(scene.data_dir)).size(), 300u);
  scene.sign_in();
  scene.publish({.component = "schedule", .version = "1.3.0"});
  scene.publish({.component = "shell", .version = "2.0.0"});  // the installed version

  test::update_schedule(scene);
  test::repair_damaged_shell(scene);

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
  EXPECT_NE(report.find("1.3.0"), std::string::npos) << report;
  EXPECT_EQ(report.find("filesystem"), std::string::npos) << report;
}

}  // namespace
}  // namespace lumaret
