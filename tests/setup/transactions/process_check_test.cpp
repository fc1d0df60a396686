#include <functional>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "platform/system.h"
#include "setup/transactions/processes.h"
#include "setup/setup.h"
#include "support/processes/child_process.h"
#include "support/platform/environment.h"
#include "support/processes/running_copy.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

// Set only in the child run of the own-process test: the program directory it checks.
constexpr const char* kOwnProgramDir = "LUMARET_TEST_OWN_PROGRAM_DIR";

std::string check_error(const Setup& setup) {
  try {
    setup.check_processes();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

Setup setup_for(const fs::path& program, const fs::path& data) {
  Config config;
  config.install_dir = program;
  config.data_dir = data;
  return Setup(std::move(config), "");
}

class ProcessCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program);
    fs::create_directories(data);
  }

  test::TempDir root;
  fs::path program = root / "Lumaret";
  fs::path data = root / "data";
};

TEST_F(ProcessCheckTest, RefusesWhileAProgramRunsFromTheProgramOrDataDirectory) {
  const lumaret::Setup setup = setup_for(program, data);
  ASSERT_EQ(check_error(setup), "");
  struct Case {
    const char* label;
    fs::path executable;
    const char* message;  // "" when the check passes
  };
  const Case cases[] = {
      {"program directory", program / "resources/helper",
       "Закройте Люмарет перед установкой обновления"},
      {"the application", program / "Lumaret.exe", "Закройте Люмарет перед установкой обновления"},
      {"data directory", data / "runtime/versions/1.0.0/core",
       "Закройте Люмарет перед установкой обновления"},
      // Judged by its path: a product-like name outside both directories does not count.
      {"elsewhere", root / "tools/lumaret-helper", ""},
      {"sibling whose name extends the program directory's", root / "Lumaret-old/helper", ""},
  };
  for (const Case& c : cases) {
    const test::RunningCopy running(c.executable);
    EXPECT_EQ(check_error(setup), c.message) << c.label;
  }
  EXPECT_EQ(check_error(setup), "");
}

TEST_F(ProcessCheckTest, AnEndedProcessNamedLikeTheProductDoesNotStopTheCheck) {
  const lumaret::Setup setup = setup_for(program, data);
  test::RunningCopy ended(program / "lumaret-helper");
  ASSERT_EQ(check_error(setup), "Закройте Люмарет перед установкой обновления");
  ended.end_as_zombie();
  EXPECT_EQ(check_error(setup), "");
}

// The test program copies itself into a program directory and runs only this test there: the
// check, run from inside the directory it examines, skips its own process.
TEST_F(ProcessCheckTest, TheCheckingProcessItselfIsSkipped) {
  if (const std::optional<std::string> own = platform::environment_variable(kOwnProgramDir)) {
    EXPECT_EQ(check_error(setup_for(p8(*own), data)), "");
    return;
  }
  const std::optional<fs::path> self = platform::executable_path();
  ASSERT_TRUE(self);
  const fs::path copy = program / "updater";
  fs::copy_file(*self, copy);
  const test::ScopedVariable own(kOwnProgramDir, path_utf8(program));
  test::ChildRun run;
  run.program = copy;
  run.arguments = {"--gtest_filter=ProcessCheckTest.TheCheckingProcessItselfIsSkipped"};
  EXPECT_EQ(test::run_child(run), 0);
}

TEST(ProductProcessName, JudgesAProcessThatCannotBeOpenedByItsExecutableName) {
  const std::pair<const char*, bool> cases[] = {
      {"Lumaret.exe", true},       {"lumaret-calendar-core-windows-amd64.exe", true},
      {"LUMARET", true},           {"halvarde-core.exe", true},
      {"Halvarde", true},          {"Electron.EXE", true},
      {"electron.exe", true},      {"electron-tools.exe", false},
      {"electron.exe.bak", false}, {"my-lumaret.exe", false},
      {"notepad.exe", false},      {"", false},
  };
  for (const auto& [name, product] : cases) EXPECT_EQ(product_process_name(name), product) << name;
}

}  // namespace
}  // namespace lumaret
