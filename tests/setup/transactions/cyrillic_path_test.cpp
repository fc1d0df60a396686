// An installation whose program and data directories lie below Cyrillic directory names, as in
// a Russian user's profile: every path reaches the system as the same UTF-16 text on Windows
// and the same bytes on POSIX, through the self-test of a core, the check, an apply and a
// database backup.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backup/backup_fixture.h"
#include "core/executables.h"
#include "core/text.h"
#include "core/versions.h"
#include "setup/transactions/transaction_scene.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

TEST(CyrillicPath, SelfTestCheckApplyAndBackupWork) {
  test::Scene scene(test::InstallationSpec{}, p8("Пользователи/Анна Кузнецова/Люмарет"));
  scene.sign_in();
  scene.publish({.component = "schedule", .version = "1.3.0"});
  scene.publish({.component = "calendar", .version = "1.2.3"});  // the installed one
  test::make_database(scene.data_dir / p8("bases/Проекты/расписание.db"), 20);

  const fs::path core = scene.installation->file("schedule", core_name("schedule", "amd64"));
  EXPECT_EQ(inspect_core(core, "schedule").version, "1.2.3");

  auto setup = scene.checked();
  EXPECT_EQ(test::row_of(*setup, "schedule").installed_version, "1.2.3");
  EXPECT_EQ(test::row_of(*setup, "schedule").available_version, "1.3.0");
  EXPECT_EQ(test::row_of(*setup, "calendar").integrity, "verified");  // its core's self-test too

  setup->apply({"schedule"}, false, {});
  const lumaret::Setup fresh(scene.config(), test::dev_release_public_text());
  EXPECT_EQ(fresh.installed("schedule").version, "1.3.0");
  EXPECT_NO_THROW(fresh.verify_active("schedule", test::row_of(*setup, "schedule").manifest));

  const fs::path archive = scene.dir / p8("Копии/Люмарет-базы.zip");
  fs::create_directories(archive.parent_path());
  EXPECT_GE(fresh.backup_databases(archive), 1u);
  const fs::path database = scene.data_dir / p8("bases/Проекты/расписание.db");
  bool archived = false;
  for (const test::ReadEntry& entry : test::read_zip(archive)) {
    if (entry.name == "bases/Проекты/расписание.db") {
      archived = entry.content == test::read_text(database);
    }
  }
  EXPECT_TRUE(archived) << "the database under its Cyrillic name, byte for byte";
}

}  // namespace
}  // namespace lumaret
