#include "gui/run_gui.h"

#include "gui/shown_text.h"
#include "gui/win32/win32_dialogs.h"
#include "gui/win32/win32_view.h"

#include <objbase.h>

namespace lumaret {
namespace {

// COM as a single-threaded apartment on the window thread while the window lives: the folder
// picker needs it. Released on every path.
class ComApartment {
 public:
  ComApartment()
      : initialised_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

}  // namespace

int run_gui(const Config& config, const std::string& trust_key) {
  const ComApartment com;
  win32::Win32Dialogs dialogs;
  Win32View view(config, trust_key, dialogs);
  dialogs.set_owner(view.window());
  // The view's destruction then waits for a running job.
  return win32::run_message_loop(view.native());
}

void show_startup_error(const std::string& message) {
  win32::Win32Dialogs dialogs;
  dialogs.message(w(kStartupCaption), w(message), Icon::error);
}

}  // namespace lumaret
