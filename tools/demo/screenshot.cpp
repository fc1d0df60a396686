// lumaret-demo-shot: opens the updater's window exactly as the updater does (same options, same
// window, same jobs), waits until the check that its creation starts has ended, saves a picture
// of the window and exits. For the demo and for looking at the window without a display
// (QT_QPA_PLATFORM=offscreen); the shipped updater has no such mode.
//
//   lumaret-demo-shot [updater options] --screenshot FILE.png
//
// Exit code 0 when the check succeeded and the picture was saved; 1 when the check failed (its
// message is printed; the picture is still saved), the picture cannot be written or the check
// does not end within three minutes; 2 for a bad command line.

#include <chrono>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "core/build_settings.h"
#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_window.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::minutes(3);  // a guard against a check that never ends

// The updater's options and the picture's path, taken apart.
struct Options {
  std::vector<char*> updater_arguments;
  fs::path screenshot;
};

Options split(int argc, char** argv) {
  Options options;
  options.updater_arguments.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--screenshot" && i + 1 < argc) {
      options.screenshot = argv[++i];
    } else {
      options.updater_arguments.push_back(argv[i]);
    }
  }
  return options;
}

// Waits for the end of the window's job, then saves the picture and ends the event loop with
// the exit code.
int shoot(lumaret::QtWindow& view, const fs::path& file) {
  const lumaret::Window& window = view.model();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int code = 1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (window.busy && std::chrono::steady_clock::now() < deadline) return;
    poll.stop();
    if (window.busy) {
      std::fprintf(stderr, "lumaret-demo-shot: the first check did not end\n");
    } else if (!view.window->grab().save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "lumaret-demo-shot: cannot write %s\n", file.c_str());
    } else if (!window.setup) {
      std::fprintf(stderr, "lumaret-demo-shot: the check failed: %s\n",
                   view.status_label->text().toStdString().c_str());
    } else {
      code = 0;
    }
    QCoreApplication::exit(code);
  });
  poll.start(50);
  QApplication::exec();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = split(argc, argv);
  if (options.screenshot.empty()) {
    std::fprintf(stderr, "usage: lumaret-demo-shot [updater options] --screenshot FILE.png\n");
    return 2;
  }
  QApplication application(argc, argv);
  std::setlocale(LC_CTYPE, "C.UTF-8");  // Qt takes the locale from the environment
  lumaret::install_russian_translations();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  try {
    const int count = static_cast<int>(options.updater_arguments.size());
    lumaret::Config config =
        lumaret::parse_options(lumaret::read_command_line(count, options.updater_arguments.data()));
    lumaret::complete_directories(config);
    // Without a screen, the window's boxes go to standard error.
    lumaret::QtWindow window(config, lumaret::build_settings().trust_key);
    window.window->show();
    return shoot(window, options.screenshot);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-demo-shot: %s\n", error.what());
    return 1;
  }
}
