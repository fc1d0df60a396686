#include "gui/run_gui.h"

#include <clocale>
#include <memory>

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include "core/errors.h"
#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_display.h"
#include "gui/qt/qt_window.h"
#include "gui/shown_text.h"
#include "platform/system.h"

namespace lumaret {

namespace {

constexpr char kNoDisplay[] = "Не удалось открыть окно: дисплей не найден";

// The window platforms Qt tries in turn when the user chose none: the one of the named display,
// then "offscreen", which always starts. Qt ends the process when no platform starts at all, so
// a display that is named but cannot be reached (no server, no access) must not be the last
// choice. Empty when the user chose (QT_QPA_PLATFORM) or no display is named.
QByteArray platforms_to_try() {
  if (platform::environment_variable("QT_QPA_PLATFORM").value_or("") != "") return {};
  if (platform::environment_variable("DISPLAY").value_or("") != "") return "xcb;offscreen";
  if (platform::environment_variable("WAYLAND_DISPLAY").value_or("") != "") {
    return "wayland;offscreen";
  }
  return {};
}

// The running QApplication, or one made for as long as this object lives, with Qt's Russian
// texts. Throws `kNoDisplay` when no display is named or the named one cannot be reached.
class Application {
 public:
  Application() {
    if (QCoreApplication::instance() == nullptr) {
      if (!platform::display_available()) throw Error(kNoDisplay);
      platforms_ = platforms_to_try();
      if (!platforms_.isEmpty()) {
        argv_[1] = platform_option_;
        argv_[2] = platforms_.data();
        argc_ = 3;
      }
      own_ = std::make_unique<QApplication>(argc_, argv_);
      if (!platforms_.isEmpty() && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        throw Error(kNoDisplay);  // only the fallback started: the display was not found
      }
      // Qt takes the whole locale from the environment; the archive code needs UTF-8 names.
      std::setlocale(LC_CTYPE, "C.UTF-8");
      install_russian_translations();
    }
    QGuiApplication::setQuitOnLastWindowClosed(false);  // the window decides when the loop ends
  }

 private:
  static inline char name_[] = "lumaret-updater";
  static inline char platform_option_[] = "-platform";
  QByteArray platforms_;
  char* argv_[4] = {name_, nullptr, nullptr, nullptr};
  int argc_ = 1;
  std::unique_ptr<QApplication> own_;
};

}  // namespace

int run_gui(const Config& config, const std::string& trust_key) {
  Application application;
  if (QGuiApplication::primaryScreen() == nullptr) throw Error(kNoDisplay);
  QtWindow window(config, trust_key);
  window.window->show();
  return QApplication::exec();  // the window's destructor then waits for a running job
}

void show_startup_error(const std::string& message) {
  const std::u16string caption = w(kStartupCaption);
  const std::u16string text = w(message);
  std::unique_ptr<Application> application;
  try {
    application = std::make_unique<Application>();
  } catch (const Error&) {
    return write_box(caption, text);  // no display: standard error is all there is
  }
  QtDialogs(nullptr).message(caption, text, Icon::error);
}

}  // namespace lumaret
