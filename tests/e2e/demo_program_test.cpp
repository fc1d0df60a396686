// The demo's own program, lumaret-demo, run as a child process the way scripts/demo runs it:
// the very executable the demo starts, not a copy of its code linked into this test. Its
// headless mode updates the demo world, repairs a damaged file, and refuses to call an update
// that did not happen a success; the installed files are checked afterwards.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "e2e/installed_check.h"
#include "gui/demo_fixture.h"
#include "setup/setup.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/environment.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct DemoRun {
  int code;
  std::string out;  // line breaks as "\n"
  std::string err;
};

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

class DemoProgramTest : public test::DemoWorldTest {
 protected:
  // lumaret-demo on the world with the picture and the steps, as scripts/demo starts it.
  DemoRun run_demo(const std::vector<std::string>& steps) {
    std::vector<std::string> arguments = {
        "--origin",   portal_.origin(),           "--install-dir", path_utf8(world_.install_dir),
        "--data-dir", path_utf8(world_.data_dir), "--screenshot",  path_utf8(picture())};
    for (const std::string& step : steps) {
      arguments.push_back("--after");
      arguments.push_back(step);
    }
    fs::remove(picture());
    const int code =
        test::run_child(test::ChildRun{LUMARET_DEMO, arguments, dir_ / "stdout", dir_ / "stderr"},
                        std::chrono::minutes(8));
    return {code, without_carriage_returns(test::read_text(dir_ / "stdout")),
            without_carriage_returns(test::read_text(dir_ / "stderr"))};
  }

  fs::path picture() const { return dir_ / "window.png"; }

  // The picture the program saved is a PNG file.
  void expect_picture() const {
    ASSERT_TRUE(fs::exists(picture()));
    EXPECT_EQ(test::read_text(picture()).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }

  // The installed file "main.js" of the shell, as its receipt names it.
  fs::path shell_file() const {
    const lumaret::Setup fresh(config_, test::dev_release_public_text());
    return fresh.resolve(fresh.receipts.at("shell").paths.at("main.js"));
  }

  const test::ScopedVariable platform_{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(DemoProgramTest, UpdatesThenRepairsADamagedFileAndRefusesAnUpdateThatDidNotHappen) {
  // The typical update: both updates in one transaction, the check after it shows them current.
  const DemoRun update = run_demo({"update"});
  ASSERT_EQ(update.code, 0) << update.err;
  EXPECT_THAT(update.out, HasSubstr("Оболочка | 2.1.0 | 2.1.0 | Актуально\n"));
  EXPECT_THAT(update.out, HasSubstr("Расписание | 1.3.0 | 1.3.0 | Актуально\n"));
  EXPECT_THAT(update.out, HasSubstr("\nВыбранные компоненты установлены и проверены\n"));
  expect_picture();
  test::expect_installed(config_, "shell", "2.1.0");
  test::expect_installed(config_, "schedule", "1.3.0");

  // A damaged file of the shell: the repair downloads the shell again and restores it.
  const fs::path damaged = shell_file();
  const std::string original = test::read_text(damaged);
  {
    std::ofstream out(damaged, std::ios::binary | std::ios::app);
    out << 'x';
    ASSERT_TRUE(out.flush()) << damaged;
  }
  const DemoRun repair = run_demo({"repair"});
  ASSERT_EQ(repair.code, 0) << repair.err;
  EXPECT_THAT(repair.out, HasSubstr("\nВосстановление завершено\n"));
  EXPECT_THAT(repair.out, HasSubstr("Оболочка | 2.1.0 | 2.1.0 | Актуально\n"));
  EXPECT_EQ(test::read_text(shell_file()), original);
  test::expect_installed(config_, "shell", "2.1.0");
  test::expect_installed(config_, "schedule", "1.3.0");

  // Nothing is left to update: the main button only checks again, which is no update, so the
  // run fails, says which status line it saw and changes nothing.
  const test::Tree repaired = test::snapshot(world_.install_dir);
  const DemoRun again = run_demo({"update"});
  EXPECT_EQ(again.code, 1);
  EXPECT_THAT(
      again.err,
      HasSubstr("«update» did not succeed; the status line reads: Проверка версий завершена"));
  expect_picture();
  const test::Tree after = test::snapshot(world_.install_dir);
  EXPECT_EQ(after, repaired) << testing::PrintToString(test::differences(repaired, after));
}

}  // namespace
}  // namespace lumaret
