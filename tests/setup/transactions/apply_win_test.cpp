#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"

// After the headers above: the HTTPS client's headers bring the sockets header, which must come
// before this one.
#include <windows.h>

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::Scene;

// A handle on a file that another thread holds open for a while, as a virus scanner does: it
// shares reading and writing but not deletion, so nobody can replace or delete the file while
// it is open. The constructor returns once the handle is open (or failed to open); the
// destructor waits until the thread has closed it.
class ForeignHandle {
 public:
  ForeignHandle(const fs::path& path, std::chrono::milliseconds hold) {
    std::promise<bool> opened;
    std::future<bool> open = opened.get_future();
    thread_ = std::thread([path, hold, opened = std::move(opened)]() mutable {
      const HANDLE handle =
          CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      opened.set_value(handle != INVALID_HANDLE_VALUE);
      if (handle == INVALID_HANDLE_VALUE) return;
      std::this_thread::sleep_for(hold);
      CloseHandle(handle);
    });
    held_ = open.get();
  }
  ~ForeignHandle() { thread_.join(); }
  ForeignHandle(const ForeignHandle&) = delete;
  ForeignHandle& operator=(const ForeignHandle&) = delete;

  bool held() const { return held_; }

 private:
  std::thread thread_;
  bool held_ = false;
};

// Another program holds the version pointer that the commit replaces for half a second: the
// apply outlasts the hold and completes.
TEST(ApplyWinTest, OutlastsASecondHandleOnAFileItReplaces) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const Manifest manifest = test::row_of(*setup, "schedule").manifest;
  std::optional<ForeignHandle> scanner;
  test::ProgressLog progress;
  progress.on_line = [&](const std::string& line) {
    if (line == "Установка выбранных компонентов…") {
      scanner.emplace(scene.installation->pointer("schedule"), std::chrono::milliseconds(500));
    }
  };

  EXPECT_NO_THROW(setup->apply({"schedule"}, false, progress.callback()));
  ASSERT_TRUE(scanner.has_value());
  EXPECT_TRUE(scanner->held());
  const lumaret::Setup fresh(scene.config(), test::dev_release_public_text());
  EXPECT_NO_THROW(fresh.verify_active("schedule", manifest));
  EXPECT_EQ(fresh.installed("schedule").version, "1.3.0");
}

}  // namespace
}  // namespace lumaret
