// The headless mode of lumaret-demo with the Qt window of the POSIX build, for the demo and for
// looking at the window without a display (QT_QPA_PLATFORM=offscreen).

#include <chrono>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "core/build_settings.h"
#include "demo/demo_program.h"
#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_window.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"

namespace lumaret::demo {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::minutes(3);  // a guard against a job that never ends
constexpr int kPollMilliseconds = 50;

class QtHeadlessView : public HeadlessView {
 public:
  explicit QtHeadlessView(QtWindow& window) : window_(window) {}

  Window& model() override { return window_.model(); }

  bool wait_idle() override {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (window_.model().busy) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      QEventLoop pause;
      QTimer::singleShot(kPollMilliseconds, &pause, &QEventLoop::quit);
      pause.exec();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
  }

  bool save_picture(const fs::path& file) override {
    return window_.window->grab().save(QString::fromStdString(file.string()), "PNG");
  }

 private:
  QtWindow& window_;
};

}  // namespace

int run_headless_window(int argc, char** argv, const DemoOptions& options) {
  QApplication application(argc, argv);
  std::setlocale(LC_CTYPE, "C.UTF-8");  // Qt takes the locale from the environment
  install_russian_translations();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  try {
    Config config = parse_options(utf16_arguments(options.updater_arguments));
    complete_directories(config);
    HeadlessDialogs dialogs;
    QtWindow window(config, build_settings().trust_key, &dialogs);
    window.window->show();
    QtHeadlessView view(window);
    return run_headless(view, dialogs, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-demo: %s\n", error.what());
    return 1;
  }
}

}  // namespace lumaret::demo
