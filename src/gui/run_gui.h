#pragma once

#include <string>

#include "gui/dialogs.h"
#include "startup/config.h"

namespace lumaret {

// On Windows the window is the Win32 view (`Win32View`), its dialogs the system's own, and the
// first two calls hold COM as a single-threaded apartment while the window lives; on POSIX it
// is the Qt view.

// Opens the window for `config` with the release trust key text and runs the event loop until
// the window is closed; returns the loop's exit code (0 after a normal close). The window's
// first check job starts at once; a job still running when the loop ends is waited for. Uses
// the running QApplication, or makes one for the call. Throws `Error` "Не удалось
// зарегистрировать окно" when the display has no screen to show a window on, and the errors of
// `Window`'s creation. Main thread.
int run_gui(const Config& config, const std::string& trust_key);
// The same with the given dialogs (tests answer them with a script).
int run_gui(const Config& config, const std::string& trust_key, Dialogs& dialogs);

// Shows a start-up failure without an owner window: `message` (UTF-8) in an error box with the
// caption "Lumaret · Обновлятор", through the given dialogs or the desktop's. Makes a
// QApplication when none runs. Never throws for text that is not valid UTF-8. Main thread.
void show_startup_error(const std::string& message);
void show_startup_error(const std::string& message, Dialogs& dialogs);

}  // namespace lumaret
