// Start-up failures of any other start than the self-test, reported on standard error where
// there is no screen for the error box.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup/updater_fixture.h"
#include "support/platform/environment.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;

// On a platform without a screen the error box, which nobody could answer there, is written to
// standard error as "caption: text"; with a screen it is a real box with that caption.
TEST_F(Updater, StartUpFailuresOfAnyOtherStartShowAnErrorBoxAndExitWith1) {
  const test::ScopedVariable platform("QT_QPA_PLATFORM", "offscreen");
  const fs::path runtime = dir_ / "runtime";  // Qt's runtime directory, private to the user
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const test::ScopedVariable runtime_dir("XDG_RUNTIME_DIR", runtime.string());

  const std::string file = out_text("self-test.json");
  const std::string box = "Lumaret · Обновлятор: ";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--self-test-output", file, "--self-test"}, box + "Неизвестный параметр запуска\n"},
      {{"--check", "--self-test"}, box + "Ожидается значение после параметра\n"},
      {{"--SELF-TEST"}, box + "Ожидается значение после параметра\n"},
      {{"--rollback", "--install-dir"}, box + "Ожидается значение после параметра\n"},
      {{"--data-dir", "\xff"}, box + "Не удалось прочитать командную строку\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments:" + describe(c.arguments));
    const Outcome outcome = run(LUMARET_UPDATER, c.arguments);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(written().empty());
  }
}

// An X display name that no server on this machine serves: no socket of that number exists.
std::string unserved_display() {
  for (int number = 4711;; ++number) {
    if (!fs::exists(fs::path("/tmp/.X11-unix") / ("X" + std::to_string(number)))) {
      return ":" + std::to_string(number);
    }
  }
}

// Without any display a window cannot exist, and the window library would abort the process:
// the start reports on standard error instead, for a bad command line and for a good one
// alike, and says that no display was found.
TEST_F(Updater, WithoutADisplayAnyOtherStartReportsOnStandardErrorAndExitsWith1) {
  const test::ScopedVariable display("DISPLAY", std::nullopt);
  const test::ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  const test::ScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
  const std::string box = "Lumaret · Обновлятор: ";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--install-dir"}, box + "Ожидается значение после параметра\n"},
      {{"--install-dir", out_text("program"), "--data-dir", out_text("data")},
       box + "Не удалось открыть окно: дисплей не найден\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments:" + describe(c.arguments));
    const Outcome outcome = run(LUMARET_UPDATER, c.arguments);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

// A display that is named but cannot be reached: the window library cannot start on it, and
// the start says that no display was found instead of the library ending the process.
TEST_F(Updater, AnUnreachableDisplayIsReportedAsNoDisplay) {
  const std::string name = unserved_display();
  const test::ScopedVariable display("DISPLAY", name);
  const test::ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  const test::ScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
  const Outcome outcome =
      run(LUMARET_UPDATER, {"--install-dir", out_text("program"), "--data-dir", out_text("data")});
  EXPECT_EQ(outcome.code, 1) << name;
  const std::string line = "Lumaret · Обновлятор: Не удалось открыть окно: дисплей не найден\n";
  ASSERT_GE(outcome.err.size(), line.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - line.size()), line)
      << "the last line; Qt's own notes may come before it";
  EXPECT_EQ(outcome.out, "");
}

// Bytes that are no UTF-8 at all reach the program only on POSIX, where arguments are bytes.
TEST_F(Updater, SelfTestWithAnArgumentThatIsNotUtf8ExitsWith2AndWritesNothing) {
  const std::string file = out_text("self-test.json");
  expect_silent_exits(LUMARET_UPDATER,
                      {
                          {"--self-test", "\xFF"},
                          {"--self-test", "--self-test-output", file + "\xC3"},
                          {"--self-test", "--self-test-output\xFF", file},
                      },
                      2);
}

}  // namespace
}  // namespace lumaret
