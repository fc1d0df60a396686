#include "gui/qt/qt_support.h"

#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_window.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace {

// Qt's offscreen platform with a screen of 1920 by 1080 at 96 dpi, as on a common desktop, so
// that the window opens at its own size (the platform's own screen is 800 by 600), and right of
// it the small screen of `kSmallScreen`.
std::string offscreen_platform(const std::filesystem::path& folder) {
  const std::filesystem::path screens = folder / "offscreen-screens.json";
  std::ofstream(screens) << R"({"screens": [
      {"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
       "logicalBaseDpi": 96, "dpr": 1},
      {"name": ")" << kSmallScreen
                         << R"(", "x": 1920, "y": 0, "width": 1024, "height": 600,
       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  return "offscreen:configfile=" + screens.string();
}

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    runtime_ = std::make_unique<TempDir>();  // mode 0700, as Qt wants its runtime directory
    setenv("QT_QPA_PLATFORM", offscreen_platform(runtime_->path()).c_str(), 0);
    setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    install_russian_translations();
  }
  void TearDown() override {
    application_.reset();
    runtime_.reset();
  }

 private:
  static inline char name_[] = "gui-test";
  static inline char* argv_[] = {name_, nullptr};
  static inline int argc_ = 1;
  std::unique_ptr<TempDir> runtime_;
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void wait_until(const std::function<bool()>& done) {
  QTimer wake;  // wakes the wait now and then, so the guard is looked at
  wake.start(50);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) {
      ADD_FAILURE() << "the awaited state never came";
      return;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void wait_idle(const QtWindow& window) {
  wait_until([&] { return !window.model().busy; });
}

void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace lumaret::test
