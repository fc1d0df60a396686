// An installation whose files are read-only (the Windows attribute, which a user, a copy from
// a CD or a synchronisation tool may leave; POSIX: no write permission). Windows refuses to
// replace, delete or flush such a file as it is, and CopyFileW gives the journal's backup the
// attribute too: updates, repairs and rollbacks must still go through and leave nothing
// behind, and a rollback gives the restored files their attribute back.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/directories.h"
#include "core/versions.h"
#include "setup/transactions/transaction_scene.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kWrite =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

bool read_only(const fs::path& path) {
  return (fs::status(path).permissions() & kWrite) == fs::perms::none;
}

// Every regular file of both directories but the lock files, which are opened for writing by
// design, becomes read-only.
void make_installation_read_only(const test::Scene& scene) {
  for (const fs::path& root : {scene.install_dir, scene.data_dir}) {
    walk_tree(root, [](const fs::path& entry, const platform::Attributes& attributes) {
      if (!attributes.directory && entry.extension() != ".lock") {
        fs::permissions(entry, kWrite, fs::perm_options::remove);
      }
      return true;
    });
  }
}

TEST(ReadOnlyFiles, UpdateAndRepairSucceedAndLeaveNoCopyBehind) {
  test::Scene scene;
  scene.sign_in();
  scene.publish({.component = "schedule", .version = "1.3.0"});
  scene.publish({.component = "shell", .version = "2.0.0"});
  make_installation_read_only(scene);
  ASSERT_TRUE(read_only(scene.installation->pointer("schedule")));
  ASSERT_TRUE(read_only(scene.installation->receipts_file()));

  test::update_component(scene, "schedule", "1.2.3", "1.3.0");

  // The repair replaces read-only shell files and, when it is done, removes the work area of
  // the update, whose backups are as read-only as the files they were copied from.
  make_installation_read_only(scene);
  test::repair_damaged_shell(scene);
  EXPECT_EQ(scene.work_areas().size(), 1u) << "only the repair's own work area stays";
}

// A failure after the commit (the new core vanishes before the verification) rolls back: the
// old pointer and receipts come back from the journal's backups with their attribute, and the
// work area, backups included, goes.
TEST(ReadOnlyFiles, RollbackRestoresTheAttribute) {
  test::Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  make_installation_read_only(scene);
  const fs::path pointer = scene.installation->pointer("schedule");
  const std::string old_pointer = test::read_text(pointer);
  auto setup = scene.checked();
  test::ProgressLog progress;
  progress.on_line = [&](const std::string& line) {
    if (line != "Установка выбранных компонентов…") return;
    walk_tree(scene.data_dir / "runtime" / "versions",
              [&](const fs::path& entry, const platform::Attributes&) {
                if (path_utf8(entry.filename()) == core_name("schedule", "amd64") &&
                    path_utf8(entry.parent_path().filename()).starts_with("setup-1.3.0-")) {
                  fs::remove(entry);
                }
                return true;
              });
  };

  const auto failure =
      test::diagnostic_of([&] { setup->apply({"schedule"}, false, progress.callback()); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, "file_missing");
  EXPECT_FALSE(setup->pending());
  EXPECT_EQ(test::read_text(pointer), old_pointer);
  EXPECT_TRUE(read_only(pointer));
  EXPECT_TRUE(read_only(scene.installation->receipts_file()));
  test::expect_no_transaction_copies(scene);
  EXPECT_TRUE(scene.work_areas().empty());
}

}  // namespace
}  // namespace lumaret
