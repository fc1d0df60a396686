#include <gtest/gtest.h>

#include <sstream>

#include "core/files.h"
#include "platform/last_error.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "platform/start_limit.h"
#include "platform/win_test_support.h"
#include "support/platform/temp_dir.h"

// The child processes of platform/process.h on Windows: the exact command line, environment and
// directory a child sees, the system's errors of a failed start, and the job object that ends
// the child together with everything it started.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// The values of the lines of `text` that begin with `key` and "=".
std::vector<std::string> values(const std::string& text, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only the first key and "=" are cut off, so "env=A=1" gives "A=1" and a bare "arg=" gives an
    // empty string. Order and duplicates are kept.
    if (line.starts_with(key + "=")) found.push_back(line.substr(key.size() + 1));
  }
  return found;
}

bool process_ended(DWORD id) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;  // gone already
  // Waits up to 20 seconds, since a terminated process may take a moment to finish; a timeout
  // counts as still running.
  const bool ended = WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

TEST(ChildProcessWin, GetsExactlyTheGivenArgumentsEnvironmentAndDirectory) {
  TempDir dir;
  const fs::path work = dir / test::utf8_path("рабочий каталог");
  fs::create_directories(work);
  const fs::path report = dir / test::utf8_path("отчёт.txt");
  // The helper reads the second item as its mode, the third as the report file and the fourth as
  // its exit code. The others test quoting: Windows passes one command line that the helper splits
  // again, so spaces, quotes, an empty item and backslashes before a quote must all be escaped to
  // come back unchanged.
  const std::vector<std::string> arguments{
      "lumaret child",   "report",     test::text_of(report), "7",         "word with spaces", "",
      "quote \" inside", "trailing\\", "back\\\\\"slashes",   "кириллица", "tab\there"};
  // The given environment replaces the inherited one, so this variable has to be handed over
  // explicitly.
  const std::string root = environment_variable("SystemRoot").value_or("");
  const std::vector<std::string> environment{"A=1", "EMPTY=", "TEXT=тест с пробелом",
                                             "SystemRoot=" + root};

  auto child = ChildProcess::start({test::helper_program(), arguments, environment, work});
  ASSERT_TRUE(child.has_value()) << last_error();
  ASSERT_TRUE(child->wait_for(20s));
  EXPECT_EQ(child->exit_code(), 7);

  const std::string seen = test::read_text(report);
  EXPECT_EQ(values(seen, "arg"), arguments);
  const std::vector<std::string> entries = values(seen, "env");
  for (const std::string& entry : environment) {
    // Each given entry must appear exactly once, which also catches duplicates. Unlike the
    // argument check, this one allows additional entries.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), entry), 1) << entry;
  }
  EXPECT_EQ(values(seen, "cwd"), std::vector<std::string>{test::text_of(work)});
}

TEST(ChildProcessWin, StartFailuresReportTheSystemError) {
  TempDir dir;
  // The file exists, so the start must fail on its content and not on a missing path.
  const fs::path not_a_program = dir.write("core.exe", "MZ this is no program at all");
  struct Case {
    const char* what;
    fs::path program;
    fs::path working_directory;
    std::vector<DWORD> errors;  // what the system may answer
  };
  const std::vector<Case> cases{
      {"missing program", dir / "missing.exe", dir.path(), {ERROR_FILE_NOT_FOUND}},
      {"not a program", not_a_program, dir.path(), {ERROR_BAD_EXE_FORMAT}},
      {"missing working directory",
       test::helper_program(),
       dir / "missing-dir",
       {ERROR_DIRECTORY, ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND}},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    auto child = ChildProcess::start({c.program, {"name", "idle"}, {}, c.working_directory});
    EXPECT_FALSE(child.has_value()) << c.what;
    // The system may answer a missing directory with different codes, so the test checks for
    // membership in a list instead of one value.
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), last_error()), c.errors.end())
        << c.what << ": " << last_error();
  }
  SetLastError(0);
  EXPECT_FALSE(ChildProcess::start({test::helper_program(), {}, {}, dir.path()}).has_value());
  EXPECT_EQ(last_error(), 87u) << "an empty argument vector";
}

// A program starts from a path of up to `start_path_limit` units and not from a longer one,
// whichever form the path is handed over in: the limit the check refuses installations by.
TEST(ChildProcessWin, StartsAProgramFromAPathUpToTheStartLimitOnly) {
  TempDir dir;
  const std::size_t limit = start_path_limit().value();
  for (const std::size_t length : {limit, limit + 1}) {
    // "<dir>\<NNN>\<name>\x.exe", the name making it exactly `length` units long.
    const std::size_t name = length - dir.path().native().size() - 11;
    const fs::path folder = dir / std::to_string(length) / std::wstring(name, L'f');
    const fs::path program = folder / "x.exe";
    ensure_dir(folder);
    copy_checked(test::helper_program(), program);
    ASSERT_EQ(utf16_units(program), length);
    auto child = test::start_helper({"report", test::text_of(dir / "report.txt")}, program);
    EXPECT_EQ(child.has_value(), length <= limit) << length << " units: " << last_error();
    if (child) {
      EXPECT_TRUE(child->wait_for(20s));
    }
  }
}

TEST(ChildProcessWin, DeadlinePassesThenKillEndsTheChild) {
  // The helper idles for 60 seconds, far longer than the waits here, so its end within 20 seconds
  // can only come from the kill.
  auto child = test::start_helper({"idle"});
  ASSERT_TRUE(child.has_value()) << last_error();
  EXPECT_FALSE(child->wait_for(50ms));
  EXPECT_FALSE(child->ended());
  child->kill();
  ASSERT_TRUE(child->wait_for(20s));
  // Left alone, the idle mode would return 0, so 1 also shows that the child did not finish by
  // itself.
  EXPECT_EQ(child->exit_code(), 1) << "the exit code a termination sets";
  EXPECT_TRUE(child->wait_for(0ms)) << "an ended child stays ended";
}

// What the self-test of a hanging core relies on: the kill after the deadline ends the core and
// every process it started, which the job object holds too.
TEST(ChildProcessWin, KillEndsTheChildAndEveryProcessItStarted) {
  TempDir dir;
  const fs::path marker = dir / "grandchild";
  auto child = test::start_helper({"spawn", test::text_of(marker)});
  ASSERT_TRUE(child.has_value()) << last_error();
  // The helper publishes the id only after its own child has been created, so once the text is
  // there the grandchild has been started.
  const std::optional<std::string> published = test::published_text(marker);
  ASSERT_TRUE(published) << "the helper publishes its child's id";
  const auto grandchild = static_cast<DWORD>(std::stoul(*published));
  // Opened before the kill: the handle keeps referring to this very process, while a bare id could
  // be reused after its end.
  const HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  ASSERT_NE(running, nullptr) << "the grandchild runs";
  // A wait of zero only asks for the state; a timeout means the grandchild is still running.
  EXPECT_EQ(WaitForSingleObject(running, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  child->kill();
  EXPECT_TRUE(child->wait_for(20s));
  EXPECT_EQ(WaitForSingleObject(running, 20000), WAIT_OBJECT_0) << "the grandchild ended too";
  CloseHandle(running);
}

TEST(ChildProcessWin, OwnerEndsTheWholeTreeWhenDestroyed) {
  TempDir dir;
  const fs::path marker = dir / "grandchild";
  // The ids outlive the block, whose end destroys the child object; no explicit kill is made here.
  DWORD child_id = 0;
  DWORD grandchild = 0;
  {
    auto child = test::start_helper({"spawn", test::text_of(marker)});
    ASSERT_TRUE(child.has_value()) << last_error();
    child_id = static_cast<DWORD>(child->id());
    const std::optional<std::string> published = test::published_text(marker);
    ASSERT_TRUE(published) << "the helper publishes its child's id";
    grandchild = static_cast<DWORD>(std::stoul(*published));
  }
  EXPECT_TRUE(process_ended(child_id));
  EXPECT_TRUE(process_ended(grandchild));
}

// The launch of the application: started through the shell, not waited for; a missing
// program is reported with the system's error.
TEST(LaunchDetachedWin, StartsAProgramAndReportsAMissingOne) {
  TempDir dir;
  SetLastError(0);
  EXPECT_TRUE(launch_detached(test::helper_program(), dir.path(), false)) << last_error();
  SetLastError(0);
  EXPECT_FALSE(launch_detached(dir / "Lumaret.exe", dir.path(), false));
  EXPECT_EQ(last_error(), 2u);
  // A file that no program opens: the shell's "no association", not a general failure (31).
  const fs::path document = dir.write("Lumaret.lumaret-unknown-type", "x");
  EXPECT_FALSE(launch_detached(document, dir.path(), false));
  EXPECT_EQ(last_error(), 1155u);
}

}  // namespace
}  // namespace lumaret::platform
