#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "gui/gui_support.h"
#include "gui/win32/win32_view.h"

namespace lumaret::test {

// Drives the Win32 view as a user does, through its own messages, on the test thread, which is
// the window thread: buttons are clicked with BM_CLICK, questions answered by the scripted
// dialogs, and the list's cells and the static texts read back from the controls.
class Win32Driver {
 public:
  // Opens the window for `config` with the development release key, as the updater does, and
  // waits until the check its creation starts has ended.
  Win32Driver(const Config& config, ScriptedDialogs& dialogs);

  Win32View& view() { return *view_; }
  Window& model() { return view_->model(); }
  HWND control(Control control) const { return view_->native().control(control); }

  // Answers the coming questions, clicks the button (which must be visible and enabled) and
  // waits until every job it started has ended. What the dialogs showed before is forgotten.
  void press(Control button, std::initializer_list<bool> answers = {});
  // Sends WM_COMMAND for control id `id` as the control would, without waiting.
  void command(int id, int code = 0);

  // Handles the messages that are ready now, as the updater's message loop does.
  void pump();
  // Makes the window this thread's active one, so that its controls can have the focus.
  void activate();
  // Sends key `key` (a virtual-key code) to the control with the focus as the keyboard does,
  // with Shift held when `shift`, through the updater's message loop, and handles only the key's
  // messages (a job's report stays queued).
  void key(WORD key, bool shift = false);
  // Moves the pointer to `screen_point` as the mouse does, with the window above every other
  // window of the display, so that the pointer is over it.
  void point_at(POINT screen_point);
  // Gives `control` the focus, the window made active first where it is not.
  void focus_on(Control control);
  // The control that has the focus, or nothing when none of the window's has it.
  std::optional<Control> focus() const;
  // Handles messages until `done` holds. A wait of more than two minutes fails the test (a
  // guard against a job that never ends, not a timing check).
  void wait_until(const std::function<bool()>& done);
  // Until no job runs (also none that a result started).
  void wait_idle();

  std::string text(Control control) const;
  std::string status() const { return text(Control::status_label); }
  // The text of a list cell; rows: 0 shell, 1 schedule, 2 calendar, 3 runtime, 4 updater.
  std::string cell(int row, int column) const;
  int rows() const;
  bool visible(Control control) const;
  bool enabled(Control control) const;
  // Where the control lies in the main window's client area.
  Rect rect(Control control) const;

 private:
  ScriptedDialogs& dialogs_;
  std::unique_ptr<Win32View> view_;
};

}  // namespace lumaret::test
