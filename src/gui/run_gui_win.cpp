#include "gui/run_gui.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/errors.h"
#include "gui/shown_text.h"

namespace lumaret {

// The Windows program has no window in this build: the window start refuses, so the start-up
// shows that failure in its error box and ends with 1.
int run_gui(const Config&, const std::string&) { throw Error("window not in this build"); }

void show_startup_error(const std::string& message) {
  const std::u16string caption = w(kStartupCaption);
  const std::u16string text = w(message);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(caption.c_str()), MB_OK | MB_ICONERROR);
}

}  // namespace lumaret
