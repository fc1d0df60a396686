// The executable under test changed by the core itself: POSIX has no share modes, so the
// change succeeds, and the self-test finds afterwards that the file is not the one it tested.
// And the temporary directory comes from TMPDIR as given, relative or not (Windows hands it over
// as a full path already).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/executables.h"
#include "core/self_test_fixture.h"
#include "support/expect_error.h"
#include "support/platform/environment.h"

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

// Linux refuses to run a file that is open for writing (ETXTBSY, a sharing violation), as
// Windows refuses one a scanner holds: the start is tried again while the writer lets go
// within the transient bound, and fails with the system's error when it never does.
TEST_F(CoreSelfTest, AStartRefusedWhileTheFileIsHeldIsTriedAgainWithinTheBound) {
  const fs::path core = write(FakeCore{});
  {
    const int writer = ::open(core.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::thread release([writer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::close(writer);
    });
    EXPECT_EQ(inspect_core(core, "schedule").version, "1.2.3");
    release.join();
  }
  const int writer = ::open(core.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(test::error_of([&] { inspect_core(core, "schedule"); }),
            "Не удалось запустить самопроверку ядра (Win32 32)");
  ::close(writer);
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
