#include "gui/run_gui.h"

#include <clocale>
#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "core/errors.h"
#include "gui/display.h"
#include "gui/qt_dialogs.h"
#include "gui/window.h"
#include "platform/system.h"

namespace lumaret {

namespace {

// The running QApplication, or one made for as long as this object lives.
class Application {
 public:
  Application() {
    if (QCoreApplication::instance() == nullptr) {
      if (!platform::display_available()) throw Error("Не удалось зарегистрировать окно");
      own_ = std::make_unique<QApplication>(argc_, argv_);
      // Qt takes the whole locale from the environment; the archive code needs UTF-8 names.
      std::setlocale(LC_CTYPE, "C.UTF-8");
    }
    QGuiApplication::setQuitOnLastWindowClosed(false);  // the window decides when the loop ends
  }

 private:
  static inline char name_[] = "lumaret-updater";
  static inline char* argv_[] = {name_, nullptr};
  static inline int argc_ = 1;
  std::unique_ptr<QApplication> own_;
};

}  // namespace

int run_gui(const Config& config, const std::string& trust_key, Dialogs& dialogs) {
  Application application;
  if (QGuiApplication::primaryScreen() == nullptr) throw Error("Не удалось зарегистрировать окно");
  Window window(config, trust_key, dialogs);
  window.window->show();
  return QApplication::exec();  // the window's destructor then waits for a running job
}

int run_gui(const Config& config, const std::string& trust_key) {
  Application application;
  QtDialogs dialogs;
  return run_gui(config, trust_key, dialogs);
}

void show_startup_error(const std::string& message, Dialogs& dialogs) {
  dialogs.message(nullptr, w(kStartupCaption), w(message), Icon::error);
}

void show_startup_error(const std::string& message) {
  if (QCoreApplication::instance() == nullptr && !platform::display_available()) {
    return write_box(w(kStartupCaption), w(message));
  }
  Application application;
  QtDialogs dialogs;
  show_startup_error(message, dialogs);
}

}  // namespace lumaret
