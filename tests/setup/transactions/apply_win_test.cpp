#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"

// After the headers above: the HTTPS client's headers bring the sockets header, which must come
// before the system's header that this one includes.
#include "support/platform/foreign_handle_win.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::ForeignHandle;
using test::Scene;

// The apply of the schedule core 1.3.0 while another program opens, once the journal is
// written, the file `target` names then, with `share`, for `hold`. Gives what the apply ended
// with (`test::outcome_of`) and leaves the scanner to the caller.
std::string apply_while_held(const Scene& scene, std::optional<ForeignHandle>& scanner,
                             const std::function<fs::path()>& target,
                             std::chrono::milliseconds hold, DWORD share) {
  auto setup = scene.checked();
  test::ProgressLog progress;
  progress.on_line = [&](const std::string& line) {
    if (line == "Установка выбранных компонентов…") scanner.emplace(target(), hold, share);
  };
  const std::string outcome =
      test::outcome_of([&] { setup->apply({"schedule"}, false, progress.callback()); });
  EXPECT_TRUE(scanner.has_value() && scanner->held());
  EXPECT_FALSE(setup->pending());
  return outcome;
}

// Another program holds the version pointer that the commit replaces for half a second,
// sharing reading and writing (a replacement waits for it), or for 300 ms sharing nothing (the
// commit's digest read waits for it): the apply outlasts the hold and completes.
TEST(ApplyWinTest, OutlastsABriefHoldOfAFileItReadsAndReplaces) {
  for (const DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{0}}) {
    SCOPED_TRACE(share);
    Scene scene;
    scene.publish({.component = "schedule", .version = "1.3.0"});
    const auto hold = std::chrono::milliseconds(share == 0 ? 300 : 500);
    std::optional<ForeignHandle> scanner;
    EXPECT_EQ(
        apply_while_held(
            scene, scanner, [&] { return scene.installation->pointer("schedule"); }, hold, share),
        test::kNoError);
    const lumaret::Setup fresh(scene.config(), test::dev_release_public_text());
    EXPECT_EQ(fresh.installed("schedule").version, "1.3.0");
  }
}

// An exclusive open of the first target that outlasts every wait stops the commit before its
// first move, and the rollback's reads of that target fail alike: nothing was changed, so the
// transaction fails with the read's own message and leaves no journal behind.
TEST(ApplyWinTest, AnExclusiveOpenBeforeTheFirstMoveIsAPlainFailure) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  std::optional<ForeignHandle> scanner;
  EXPECT_EQ(apply_while_held(
                scene, scanner, [&] { return test::first_target(scene); },
                std::chrono::milliseconds(6000), 0),
            "Файл недоступен для хеширования");
  test::expect_no_transaction_copies(scene);
  scanner.reset();
  test::update_component(scene, "schedule", "1.2.3", "1.3.0");
}

}  // namespace
}  // namespace lumaret
