// The clean-up of a crashed transaction and a mount inside its work area: only POSIX makes
// such mounts for a test process.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"
#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"
#include "support/platform/bind_mount.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::Scene;

std::size_t files_below(const fs::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

// A user's folder mounted a second time inside the work area of a crashed transaction is
// neither entered nor removed by the clean-up, which says why the work area stays; the record
// stays with it for a later run.
TEST(LeftoversPosix, ACleanUpNeverEntersAMountInAWorkArea) {
  Scene scene;
  const fs::path user = scene.dir / "user";
  put(user / "one.txt", "1");
  put(user / "deeper" / "two.txt", "2");
  const std::string id = random_hex(16);
  const fs::path work_area = scene.state("transactions/" + id);
  fs::create_directories(work_area / "mounted");
  put(work_area / "schedule.zip", "download");
  put(scene.state("transactions/" + id + ".json"), test::preparation_record(scene, id).dump());

  const std::optional<std::string> told = test::in_bind_mount(user, work_area / "mounted", [&] {
    const std::string outcome = test::outcome_of(
        [&] { lumaret::Setup(scene.config("repair"), test::dev_release_public_text()).recover(); });
    return outcome + "; user files left " + std::to_string(files_below(work_area / "mounted"));
  });
  if (!told) GTEST_SKIP() << "this machine lets no test process make a bind mount";
  EXPECT_EQ(*told, "Не удалось удалить рабочую область транзакции (Win32 17); user files left 2");
  EXPECT_EQ(files_below(user), 2u);
  EXPECT_TRUE(fs::exists(scene.state("transactions/" + id + ".json")));
}

}  // namespace
}  // namespace lumaret
