#pragma once

#include <string>

#include "core/config.h"

namespace lumaret {

// The window is the Qt view on POSIX and the Win32 view (`Win32View`, with the system's own
// boxes and dialogs) on Windows, where the call also holds COM as a single-threaded apartment
// while the window lives.

// Opens the window for `config` with the release trust key text and runs the message loop
// until the window is closed; returns the loop's exit code (0 after a normal close). The
// window's first check job starts at once; a job still running when the loop ends is waited
// for. Throws `Error` "Не удалось открыть окно: дисплей не найден" when there is no display
// to show a window on, and the errors of the window's creation ("Не удалось зарегистрировать
// окно", "Не удалось открыть окно", "Не удалось создать элемент интерфейса"). Main thread.
int run_gui(const Config& config, const std::string& trust_key);

// Shows a start-up failure without an owner window: `message` (UTF-8) in an error box with the
// caption "Lumaret · Обновлятор" (on standard error where no box can be shown). Never throws
// for text that is not valid UTF-8. Main thread.
void show_startup_error(const std::string& message);

}  // namespace lumaret
