// The updater executable run as a child process: the self-test in all its forms.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "startup/updater_fixture.h"
#include "support/platform/environment.h"
#include "support/platform/links.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;
using test::read_text;

TEST_F(Updater, SelfTestPrintsTheDocumentOnStandardOutput) {
  // No display of any kind: the self-test is over before any part of the window exists.
  const test::ScopedVariable display("DISPLAY", std::nullopt);
  const test::ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  const test::ScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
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
    const fs::path file = out() / p8(c.name);
    if (!c.before.empty()) dir_.write(fs::path("out") / p8(c.name), c.before);
    const Outcome outcome =
        run(LUMARET_UPDATER, {"--self-test", "--self-test-output", path_utf8(file)});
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
  std::vector<fs::path> targets = {out() / "file" / "self-test.json",  // parent is a file
                                   out() / "real"};                    // target is a directory
  if (const std::optional<std::string> reason = test::links_unavailable()) {
    std::cout << "no path through a link: " << *reason << "\n";
  } else {
    fs::create_directory_symlink(out() / "real", out() / "link");
    targets.push_back(out() / "link" / "self-test.json");
  }
  const std::vector<std::string> before = written();
  for (const fs::path& target : targets) {
    SCOPED_TRACE(path_utf8(target));
    const Outcome outcome =
        run(LUMARET_UPDATER, {"--self-test", "--self-test-output", path_utf8(target)});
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
  const std::string file = out_text("self-test.json");
  const std::vector<std::vector<std::string>> lists = {
      {"--self-test", "--self-test-output"},
      {"--self-test", "--self-test"},
      {"--self-test", "--output", file},
      {"--self-test", file, "--self-test-output"},
      {"--self-test", "--Self-Test-Output", file},
      {"--self-test", "--self-test-output=" + file},
      {"--self-test", "--self-test-output", file, "--check"},
      // An argument that is not valid text is a wrong argument too, and never opens a window:
      // an unpaired surrogate (the bytes of its code point here, which no valid UTF-8 holds;
      // on Windows the test hands the surrogate itself over).
      {"--self-test", "\xED\xA0\x80"},
      {"--self-test", "--self-test-output", file + "\xED\xBF\xBF"},
      {"--self-test", "--self-test-output\xED\xB0\x80", file},
  };
  expect_silent_exits(LUMARET_UPDATER, lists, 2);
}

TEST_F(Updater, TrustKeyOfTheWrongSizeFailsEverySelfTest) {
  const std::string file = out_text("self-test.json");
  const std::vector<std::vector<std::string>> lists = {
      {"--self-test"},
      {"--self-test", "--self-test-output", file},
      {"--self-test", "--self-test-output"},
      {"--self-test", "--output", file},
  };
  expect_silent_exits(LUMARET_UPDATER_BADKEY, lists, 1);
}

}  // namespace
}  // namespace lumaret
