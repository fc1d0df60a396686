#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/executables.h"
#include "platform/last_error.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "support/expect_error.h"
#include "support/platform/temp_dir.h"
#include "support/processes/fake_core.h"
#include "support/test_settings.h"

namespace lumaret::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// NUL-separated contents of a /proc file of a live process.
std::vector<std::string> proc_list(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::vector<std::string> items;
  std::string item;
  while (std::getline(in, item, '\0')) items.push_back(item);
  return items;
}

std::set<std::string> open_descriptors(int pid) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Waits, bounded, until `done` holds; the caller asserts the result.
template <typename Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

fs::path write_script(const TempDir& dir, const std::string& name, const std::string& body,
                      fs::perms mode) {
  const fs::path path = dir.write(name, body);
  fs::permissions(path, mode);
  return path;
}

TEST(ChildProcess, GetsExactlyTheGivenArgumentsEnvironmentAndDirectoryAndNoHandles) {
  TempDir dir;
  const fs::path work = fs::canonical(dir.path());
  const std::vector<std::string> arguments{
      "lumaret-child", "-c", ": > ready; while :; do /bin/sleep 1; done", "word with spaces", ""};
  const std::vector<std::string> environment{"A=1", "EMPTY=", "TEXT=тест с пробелом"};

  auto child = ChildProcess::start({"/bin/sh", arguments, environment, work});
  ASSERT_TRUE(child.has_value()) << last_error();
  // Checked once the program has started up (its loader opens and closes files meanwhile).
  ASSERT_TRUE(eventually([&] { return fs::exists(work / "ready"); }));

  EXPECT_EQ(proc_list(child->id(), "cmdline"), arguments);
  EXPECT_EQ(proc_list(child->id(), "environ"), environment);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child->id()) + "/cwd"), work);
  // The shell keeps a saved copy of its output for a moment after the redirection that made
  // "ready"; an inherited handle never goes away, so waiting for exactly the three still
  // catches one.
  const std::set<std::string> standard{"0", "1", "2"};
  EXPECT_TRUE(eventually([&] { return open_descriptors(child->id()) == standard; }))
      << testing::PrintToString(open_descriptors(child->id()));
  for (const char* fd : {"0", "1", "2"}) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child->id()) + "/fd/" + fd), "/dev/null")
        << fd;
  }
  EXPECT_FALSE(child->ended());
}

TEST(ChildProcess, RunsAFileWithoutBinaryFormatThroughTheShell) {
  TempDir dir;
  const fs::path script = write_script(
      dir, "core.exe", "printf '%s|%s|%s|%s' \"$0\" \"$1\" \"$2\" \"$(pwd)\" > out\nexit 7\n",
      fs::perms::owner_all);
  const fs::path work = fs::canonical(dir.path());

  auto child = ChildProcess::start({script, {"ignored-name", "x y", "z"}, {}, work, true});
  ASSERT_TRUE(child.has_value()) << last_error();
  ASSERT_TRUE(child->wait_for(20s));

  EXPECT_EQ(child->exit_code(), 7);
  EXPECT_EQ(test::read_text(dir / "out"),
            fs::absolute(script).string() + "|x y|z|" + work.string());
}

// What a release build does with every file the system cannot start itself: a real PE program
// and a PE-headed test core alike.
TEST(ChildProcess, AFileWithoutBinaryFormatFailsToStartUnlessScriptsMayRun) {
  TempDir dir;
  const fs::path script = write_script(dir, "core.exe", ": > ran\n", fs::perms::owner_all);

  set_last_error(0);
  EXPECT_FALSE(ChildProcess::start({script, {"core.exe"}, {}, dir.path()}).has_value());
  EXPECT_EQ(last_error(), 193u);

  auto child = ChildProcess::start({script, {"core.exe"}, {}, dir.path(), true});
  ASSERT_TRUE(child.has_value()) << last_error();
  ASSERT_TRUE(child->wait_for(20s));
  EXPECT_EQ(child->exit_code(), 0);
  EXPECT_TRUE(fs::exists(dir / "ran")) << "only the permitted start ran the script";
}

TEST(LaunchDetached, AFileWithoutBinaryFormatStartsOnlyWhenScriptsMayRun) {
  TempDir dir;
  const fs::path script = write_script(
      dir, "Lumaret.exe", ": > started.tmp\nmv started.tmp started\n", fs::perms::owner_all);

  set_last_error(0);
  EXPECT_FALSE(launch_detached(script, dir.path(), false));
  EXPECT_EQ(last_error(), 193u);
  EXPECT_FALSE(fs::exists(dir / "started.tmp"));

  ASSERT_TRUE(launch_detached(script, dir.path(), true)) << last_error();
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "started"); }));
}

TEST(ReleaseSettings, ACoreSelfTestNeverRunsAScriptAsTheCore) {
  TempDir dir;
  const fs::path core = test::write_fake_core(dir / "halvarde-core.exe", test::FakeCore{});
  EXPECT_EQ(inspect_core(core, "schedule").version, "1.2.3") << "a test build runs it";

  BuildSettings release = build_settings();
  release.run_scripts_through_shell = false;
  const test::SettingsOverride released(release);
  EXPECT_EQ(test::error_of([&] { inspect_core(core, "schedule"); }),
            "Не удалось запустить самопроверку ядра (Win32 193)");
}

TEST(ChildProcess, StartFailuresReportTheSystemError) {
  TempDir dir;
  const fs::path plain = write_script(dir, "plain.sh", "exit 0\n", fs::perms::owner_read);
  const fs::path runnable = write_script(dir, "run.sh", "exit 0\n", fs::perms::owner_all);
  struct Case {
    const char* what;
    fs::path program;
    fs::path working_directory;
    std::uint32_t error;
  };
  const std::vector<Case> cases{
      {"missing program", dir / "missing", dir.path(), 2},
      {"no run permission", plain, dir.path(), 5},
      {"missing working directory", runnable, dir / "missing-dir", 2},
  };
  for (const auto& c : cases) {
    set_last_error(0);
    auto child = ChildProcess::start({c.program, {c.program.string()}, {}, c.working_directory});
    EXPECT_FALSE(child.has_value()) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
  }
  set_last_error(0);
  EXPECT_FALSE(ChildProcess::start({runnable, {}, {}, dir.path()}).has_value());
  EXPECT_EQ(last_error(), 87u) << "an empty argument vector";
}

TEST(ChildProcess, DeadlinePassesThenKillEndsTheChild) {
  TempDir dir;
  auto child = ChildProcess::start({"/bin/sleep", {"sleep", "30"}, {}, dir.path()});
  ASSERT_TRUE(child.has_value()) << last_error();

  EXPECT_FALSE(child->wait_for(50ms));
  EXPECT_FALSE(child->ended());
  EXPECT_FALSE(child->exit_code().has_value());

  child->kill();
  ASSERT_TRUE(child->wait_for(20s));
  EXPECT_EQ(child->exit_code(), 128 + SIGKILL);
  EXPECT_TRUE(child->wait_for(0ms)) << "an ended child stays ended";
}

TEST(ChildProcess, OwnerKillsTheWholeProcessGroupWhenDestroyed) {
  TempDir dir;
  const fs::path script = write_script(
      dir, "spawner",
      "/bin/sleep 60 &\necho $! > grandchild.tmp\nmv grandchild.tmp grandchild\nwait\n",
      fs::perms::owner_all);
  int child_pid = 0;
  int grandchild_pid = 0;
  {
    auto child = ChildProcess::start({script, {"spawner"}, {}, dir.path(), true});
    ASSERT_TRUE(child.has_value()) << last_error();
    child_pid = child->id();
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "grandchild"); }));
    grandchild_pid = std::stoi(test::read_text(dir / "grandchild"));
    ASSERT_EQ(::kill(grandchild_pid, 0), 0) << "the grandchild runs";
  }
  EXPECT_TRUE(test::process_gone(child_pid));
  EXPECT_TRUE(test::process_gone(grandchild_pid));
}

}  // namespace
}  // namespace lumaret::platform
