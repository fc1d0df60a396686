// The updater executable run as a child process: the self-test in all its forms, and start-up
// failures of any other start.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/updater_identity.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;
using test::read_text;

const std::string kDocument = std::string(R"({"arch":")") + kUpdaterArch +
                              R"(","module_id":"updater","platform":"windows","status":"ok",)"
                              R"("version":"0.5.16"})";

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += " [" + argument + "]";
  return text;
}

// Every test has its own directory: standard output and error of the child land in it, and
// "out" is the only place a child is asked to write to.
class Updater : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(out()); }

  fs::path out() const { return dir_ / "out"; }

  Outcome run(const char* program, const std::vector<std::string>& arguments) const {
    const int code =
        test::run_child(test::ChildRun{program, arguments, dir_ / "stdout", dir_ / "stderr"});
    return {code, read_text(dir_ / "stdout"), read_text(dir_ / "stderr")};
  }

  // Runs `program` once with each argument list: every run exits with `code`, prints nothing
  // and writes nothing.
  void expect_silent_exits(const char* program, const std::vector<std::vector<std::string>>& lists,
                           int code) const {
    for (const auto& arguments : lists) {
      SCOPED_TRACE("arguments:" + describe(arguments));
      const Outcome outcome = run(program, arguments);
      EXPECT_EQ(outcome.code, code);
      EXPECT_EQ(outcome.out + outcome.err, "");
      EXPECT_TRUE(written().empty());
    }
  }

  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
};

TEST_F(Updater, SelfTestPrintsTheDocumentOnStandardOutput) {
  // No display of any kind: the self-test is over before any part of the window exists.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
  const Outcome outcome = run(LUMARET_UPDATER, {"--self-test"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, kDocument);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Updater, SelfTestWritesTheDocumentToTheOutputFile) {
  struct Case {
    std::string name;
    std::string before;  // empty: the file does not exist yet
  };
  for (const Case& c : {Case{"отчёт.json", ""}, Case{"existing.json", std::string(4096, 'x')},
                        Case{"short.json", "{}"}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = out() / c.name;
    if (!c.before.empty()) dir_.write(fs::path("out") / c.name, c.before);
    const Outcome outcome = run(LUMARET_UPDATER, {"--self-test", "--self-test-output", file});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(read_text(file), kDocument);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(written(), std::vector<std::string>{c.name}) << "only the file, no temporary";
    fs::remove(file);
  }
}

TEST_F(Updater, SelfTestFailsWhenTheOutputCannotBeWritten) {
  dir_.write("out/file", "");
  fs::create_directory(out() / "real");
  fs::create_directory_symlink(out() / "real", out() / "link");
  const std::vector<std::string> before = written();
  for (const fs::path& target : {out() / "file" / "self-test.json",  // parent is a file
                                 out() / "link" / "self-test.json",  // path through a link
                                 out() / "real"}) {                  // target is a directory
    SCOPED_TRACE(target.string());
    const Outcome outcome = run(LUMARET_UPDATER, {"--self-test", "--self-test-output", target});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(written(), before);
    EXPECT_TRUE(fs::is_empty(out() / "real"));
  }

  test::ChildRun closed{LUMARET_UPDATER, {"--self-test"}, "", dir_ / "stderr"};
  EXPECT_EQ(test::run_child(closed), 1) << "no standard output at all";

  test::ChildRun broken = closed;
  broken.stdout_reader_gone = true;
  EXPECT_EQ(test::run_child(broken), 1) << "a pipe whose reader is gone";

  if (fs::exists("/dev/full")) {
    test::ChildRun full{LUMARET_UPDATER, {"--self-test"}, "/dev/full", dir_ / "stderr"};
    EXPECT_EQ(test::run_child(full), 1) << "a device that refuses every write";
  }
  EXPECT_EQ(read_text(dir_ / "stderr"), "") << "the self-test never reports in words";
}

TEST_F(Updater, SelfTestWithAWrongArgumentListExitsWith2AndWritesNothing) {
  const std::string file = out() / "self-test.json";
  const std::vector<std::vector<std::string>> lists = {
      {"--self-test", "--self-test-output"},
      {"--self-test", "--self-test"},
      {"--self-test", "--output", file},
      {"--self-test", file, "--self-test-output"},
      {"--self-test", "--Self-Test-Output", file},
      {"--self-test", "--self-test-output=" + file},
      {"--self-test", "--self-test-output", file, "--check"},
      // An argument that is not UTF-8 is a wrong argument too, and never opens a window.
      {"--self-test", "\xFF"},
      {"--self-test", "--self-test-output", file + "\xC3"},
      {"--self-test", "--self-test-output\xFF", file},
  };
  expect_silent_exits(LUMARET_UPDATER, lists, 2);
}

TEST_F(Updater, TrustKeyOfTheWrongSizeFailsEverySelfTest) {
  const std::string file = out() / "self-test.json";
  const std::vector<std::vector<std::string>> lists = {
      {"--self-test"},
      {"--self-test", "--self-test-output", file},
      {"--self-test", "--self-test-output"},
      {"--self-test", "--output", file},
  };
  expect_silent_exits(LUMARET_UPDATER_BADKEY, lists, 1);
}

// On a platform without a screen the error box, which nobody could answer there, is written to
// standard error as "caption: text"; with a screen it is a real box with that caption.
TEST_F(Updater, StartUpFailuresOfAnyOtherStartShowAnErrorBoxAndExitWith1) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path runtime = dir_ / "runtime";  // Qt's runtime directory, private to the user
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  const std::string file = out() / "self-test.json";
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

// Without any display a window cannot exist, and the window library would abort the process:
// the start reports on standard error instead, for a bad command line and for a good one alike.
TEST_F(Updater, WithoutADisplayAnyOtherStartReportsOnStandardErrorAndExitsWith1) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
  const std::string box = "Lumaret · Обновлятор: ";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--install-dir"}, box + "Ожидается значение после параметра\n"},
      {{"--install-dir", out() / "program", "--data-dir", out() / "data"},
       box + "Не удалось зарегистрировать окно\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments:" + describe(c.arguments));
    const Outcome outcome = run(LUMARET_UPDATER, c.arguments);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace lumaret
