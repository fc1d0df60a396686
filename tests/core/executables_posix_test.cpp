// The executable under test changed by the core itself: POSIX has no share modes, so the
// change succeeds, and the self-test finds afterwards that the file is not the one it tested.
// And the temporary directory comes from TMPDIR as given, relative or not (Windows hands it over
// as a full path already).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/executables.h"
#include "core/self_test_fixture.h"
#include "support/platform/environment.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;

using test::FakeCore;

TEST_F(CoreSelfTest, ExecutableChangedDuringTheTestFails) {
  for (const FakeCore::SelfChange change :
       {FakeCore::SelfChange::append, FakeCore::SelfChange::replace}) {
    FakeCore core;
    core.change_self = change;
    core.trace = trace();
    EXPECT_EQ(test::error_of([&] { inspect_core(write(core), "schedule"); }),
              "Нельзя защитить проверяемый EXE от изменения")
        << static_cast<int>(change);
    EXPECT_EQ(test::read_core_trace(trace()).change, "ok") << static_cast<int>(change);
  }
  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

TEST_F(CoreSelfTest, ARelativeTemporaryDirectoryIsUsedMadeAbsolute) {
  FakeCore core;
  core.trace = trace();
  const fs::path path = write(core);
  const fs::path saved = fs::current_path();
  fs::current_path(temp().parent_path());
  const test::ScopedVariable relative("TMPDIR", temp().filename().string());
  const std::string outcome = test::outcome_of([&] { inspect_core(path, "schedule"); });
  fs::current_path(saved);

  EXPECT_EQ(outcome, test::kNoError);
  const test::CoreTrace seen = test::read_core_trace(trace());
  EXPECT_EQ(fs::path(seen.cwd).parent_path(), temp());
  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

}  // namespace
}  // namespace lumaret
