// The executable under test is held with read sharing only while its self-test runs: the core
// can neither write to its own file nor replace it, so the file that passed is the file that
// stays.

#include <gtest/gtest.h>

#include "core/executables.h"
#include "core/self_test_fixture.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

using test::FakeCore;

TEST_F(CoreSelfTest, CoreCannotChangeItsExecutableDuringTheTest) {
  for (const FakeCore::SelfChange change :
       {FakeCore::SelfChange::append, FakeCore::SelfChange::replace}) {
    FakeCore core;
    core.change_self = change;
    core.trace = trace();
    const std::filesystem::path path = write(core);
    const std::string before = test::read_text(path);

    EXPECT_EQ(inspect_core(path, "schedule").version, "1.2.3") << static_cast<int>(change);

    const std::string refused = test::read_core_trace(trace()).change;
    EXPECT_TRUE(refused == "error 32" || refused == "error 5")
        << static_cast<int>(change) << ": " << refused;
    EXPECT_EQ(test::read_text(path), before) << static_cast<int>(change);
  }
  EXPECT_EQ(left_in_temp(), std::set<std::string>{});
}

}  // namespace
}  // namespace lumaret
