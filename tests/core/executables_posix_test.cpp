// The executable under test changed by the core itself: POSIX has no share modes, so the
// change succeeds, and the self-test finds afterwards that the file is not the one it tested.

#include <gtest/gtest.h>

#include "core/executables.h"
#include "core/self_test_fixture.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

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

}  // namespace
}  // namespace lumaret
