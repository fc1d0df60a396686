#include <functional>
#include <memory>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup_databases_fixture.h"
#include "backup_fixture.h"
#include "core/locks.h"
#include "support/expect_error.h"
#include "support/platform/temp_dir.h"
#include "support/processes/holding_child.h"
#include "support/processes/running_copy.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

TEST_F(BackupDatabasesTest, StoresTheDatabasesAndReleasesTheApplicationLocks) {
  EXPECT_EQ(setup(data).backup_databases(target), 2u);
  std::vector<std::string> names;
  for (const auto& entry : test::read_zip(target)) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"calendar/events.db", "project.sqlite",
                                             "Lumaret-backup.json"}));
  for (const char* lock : {"app.lock", "calendar/app.lock"}) {
    EXPECT_TRUE(fs::exists(data / lock)) << lock;
    EXPECT_NO_THROW(Lock(data / lock, true)) << lock;
  }
}

TEST_F(BackupDatabasesTest, RefusesTargetsInsideEitherDirectoryBeforeTouchingAnything) {
  const auto data_before = test::tree(data);
  for (const fs::path& refused :
       {program / "bases.zip", data / "bases.zip", data / "calendar" / "bases.zip"}) {
    EXPECT_EQ(error_of(refused), "Сохраните ZIP вне каталогов программы и данных") << refused;
    EXPECT_EQ(test::tree(data), data_before) << refused;  // no lock file was created either
    EXPECT_THAT(test::tree(program), IsEmpty()) << refused;
  }
  EXPECT_EQ(test::error_of([&] { setup(root / "missing").backup_databases(target); }),
            "Выберите существующий каталог данных");
  EXPECT_THAT(test::tree(out), IsEmpty());
}

TEST_F(BackupDatabasesTest, TheRunningApplicationStopsTheBackup) {
  const std::pair<const char*, std::function<void()>> holders[] = {
      {"lock of the data directory",
       [&] {
         test::HoldingChild held({test::Hold::What::byte_lock, data / "app.lock"});
         ASSERT_TRUE(held.holding());
         EXPECT_EQ(error_of(target), "Приложение ещё работает");
       }},
      {"lock of the calendar",
       [&] {
         test::HoldingChild held({test::Hold::What::byte_lock, data / "calendar/app.lock"});
         ASSERT_TRUE(held.holding());
         EXPECT_EQ(error_of(target), "Приложение ещё работает");
       }},
      {"process in the program directory",
       [&] {
         test::RunningCopy running(program / "Lumaret");
         EXPECT_EQ(error_of(target), "Закройте Люмарет перед установкой обновления");
       }},
  };
  for (const auto& [label, run] : holders) {
    SCOPED_TRACE(label);
    run();
    EXPECT_THAT(test::tree(out), IsEmpty());
    EXPECT_NO_THROW(Lock(data / "app.lock", true));  // nothing of the attempt stays held
  }
}

}  // namespace
}  // namespace lumaret
