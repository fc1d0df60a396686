#include <functional>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/text.h"
#include "platform/system.h"
#include "setup/setup.h"
#include "setup/transactions/processes.h"
#include "support/platform/environment.h"
#include "support/platform/temp_dir.h"
#include "support/processes/child_process.h"
#include "support/processes/running_copy.h"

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

// A program directory spelt in another case of a non-ASCII name is judged by what it is on
// disk: on a file system that folds case (Windows) it is the program directory and blocks,
// although ASCII folding alone would miss it; on one that does not (Linux, or a case-sensitive
// NTFS folder) it is a sibling folder and passes, although a folded spelling would block it.
TEST_F(ProcessCheckTest, AnExecutableIsJudgedByWhereItIsOnDiskNotByItsSpelling) {
  const fs::path cyrillic = root / p8("Люмарет");
  fs::create_directories(cyrillic);
  const fs::path spelt = root / p8("ЛЮМАРЕТ");
  const bool one_directory = fs::exists(spelt);
  const test::RunningCopy running(spelt / "helper.exe");
  EXPECT_EQ(check_error(setup_for(cyrillic, data)),
            one_directory ? "Закройте Люмарет перед установкой обновления" : "")
      << (one_directory ? "case-folding file system" : "case-sensitive file system");
}

TEST_F(ProcessCheckTest, AnImageThatCannotBeExaminedIsJudgedByItsFoldedSpelling) {
  const fs::path cyrillic = root / p8("Люмарет");
  fs::create_directories(cyrillic);
  test::write_bytes(cyrillic / "present.exe", "MZ");
  const struct {
    fs::path image;
    bool within;
  } cases[] = {
      {cyrillic / "present.exe", true},
      {root / p8("ЛЮМАРЕТ/gone.exe"), true},
      {root / p8("люмарет/sub/gone.exe"), true},
      {root / p8("Люмарет-old/gone.exe"), false},
      {root / "gone.exe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_within(cyrillic, c.image), c.within) << path_utf8(c.image);
  }
}

TEST(JudgeProcess, WhichListedProcessStopsTheCheck) {
  using enum ProcessVerdict;
  const struct {
    const char* label;
    ListedProcess process;
    ProcessVerdict verdict;
  } cases[] = {
      {"the check itself, inside",
       {.own = true, .opened = true, .inside = true, .executable_name = "lumaret-updater.exe"},
       passes},
      {"opened, inside", {.opened = true, .inside = true, .executable_name = "x.exe"}, runs_inside},
      {"opened, inside, another session",
       {.other_session = true, .opened = true, .inside = true, .executable_name = "x.exe"},
       runs_inside},
      {"opened, elsewhere, product name",
       {.opened = true, .executable_name = "Lumaret.exe"},
       passes},
      {"not opened, product name", {.executable_name = "Lumaret.exe"}, cannot_inspect},
      {"not opened, product name, another session",
       {.other_session = true, .executable_name = "halvarde-core.exe"},
       passes},
      {"not opened, other name", {.executable_name = "notepad.exe"}, passes},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_process(c.process), c.verdict) << c.label;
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
