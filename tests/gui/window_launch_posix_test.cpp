// Launching the application from the window on POSIX, where the test's stand-in is a shell
// script: refused without its run bit, started in the program directory with it, and the
// window then closes.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui/gui_support.h"
#include "gui/window.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

TEST(WindowLaunch, StartsTheApplicationInItsDirectoryAndCloses) {
  test::TempDir dir;
  Config config;
  config.install_dir = dir / "program";
  config.data_dir = dir / "data";
  fs::create_directories(config.install_dir);
  fs::create_directories(config.data_dir);
  test::ScriptedDialogs dialogs;
  test::ModelWindow window(config, dialogs);
  window.open();

  const fs::path executable = config.install_dir / "Lumaret.exe";
  // The file appears under its name only once complete, so the test never reads it half-written.
  dir.write("program/Lumaret.exe", "pwd > started.tmp && mv started.tmp started.txt\n");
  fs::permissions(executable, fs::perms::owner_read | fs::perms::owner_write);
  window->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(test::utf8(window.state().status_line), "Не удалось запустить Lumaret.exe");
  EXPECT_FALSE(window.view.destroyed);

  fs::permissions(executable, fs::perms::owner_all);
  window->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_TRUE(window.view.destroyed) << test::utf8(window.state().status_line);
  EXPECT_TRUE(window->destroyed());
  const auto wait_for = [&](const fs::path& file) {
    for (int i = 0; i < 2400 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the started program's pace
    }
  };
  wait_for(config.install_dir / "started.txt");
  EXPECT_EQ(test::read_text(config.install_dir / "started.txt"), config.install_dir.string() + "\n")
      << "started in the program directory";
}

}  // namespace
}  // namespace lumaret
