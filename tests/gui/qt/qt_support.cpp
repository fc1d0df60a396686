#include "gui/qt/qt_support.h"

#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_window.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    runtime_ = std::make_unique<TempDir>();  // mode 0700, as Qt wants its runtime directory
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
