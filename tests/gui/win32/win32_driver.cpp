#include "gui/win32/win32_driver.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "support/portal/dev_keys.h"

namespace lumaret::test {
namespace {

constexpr auto kPatience = std::chrono::minutes(2);
constexpr DWORD kSliceMilliseconds = 20;

}  // namespace

Win32Driver::Win32Driver(const Config& config, ScriptedDialogs& dialogs)
    : dialogs_(dialogs),
      view_(std::make_unique<Win32View>(config, dev_release_public_text(), dialogs)) {
  wait_idle();
}

void Win32Driver::press(Control button, std::initializer_list<bool> answers) {
  dialogs_.shown.clear();
  dialogs_.answers.assign(answers.begin(), answers.end());
  ASSERT_TRUE(visible(button) && enabled(button)) << text(button);
  SendMessageW(control(button), BM_CLICK, 0, 0);
  wait_idle();
}

void Win32Driver::command(int id, int code) {
  const HWND sender = GetDlgItem(view_->window(), id);
  SendMessageW(view_->window(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(sender));
}

void Win32Driver::pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    win32::dispatch(view_->native(), message);
}

void Win32Driver::activate() {
  SetForegroundWindow(view_->window());
  SetActiveWindow(view_->window());
  pump();
}

// The key goes to the control with the focus as the keyboard sends it (with this thread's Shift
// state set for it), posted rather than typed, so that it reaches this window whichever window of
// the display is in front.
void Win32Driver::key(WORD key, bool shift) {
  // Typing goes to the active window; the test's window may have lost that to a window of
  // another test on the display.
  if (GetActiveWindow() != view_->window()) activate();
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
  const HWND focus = GetFocus();
  const HWND target = focus != nullptr ? focus : view_->window();
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, key, scan | 1);
  PostMessageW(target, WM_KEYUP, key, scan | 1 | (LPARAM{3} << 30));
  // Only the keys' messages (and the characters they bring) are handled.
  MSG message{};
  while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    win32::dispatch(view_->native(), message);
  }
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
}

void Win32Driver::point_at(POINT screen_point) {
  SetWindowPos(view_->window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(screen_point.x, 65536, GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = MulDiv(screen_point.y, 65536, GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
  pump();
}

void Win32Driver::focus_on(Control which) {
  if (GetActiveWindow() != view_->window()) activate();
  SetFocus(control(which));
}

std::optional<Control> Win32Driver::focus() const {
  const HWND focused = GetFocus();
  for (std::size_t i = 0; i < kControlCount; ++i) {
    if (control(static_cast<Control>(i)) == focused) return static_cast<Control>(i);
  }
  return std::nullopt;
}

void Win32Driver::wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  pump();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      FAIL() << "the window did not reach the awaited state; status: " << status();
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kSliceMilliseconds, QS_ALLINPUT);
    pump();
  }
}

void Win32Driver::wait_idle() {
  wait_until([this] { return !model().busy; });
}

std::string Win32Driver::text(Control which) const { return utf8(view_->native().text(which)); }

std::string Win32Driver::cell(int row, int column) const {
  if (row >= rows()) return "<no item>";
  return utf8(view_->native().cell(row, column));
}

int Win32Driver::rows() const { return view_->native().row_count(); }

bool Win32Driver::visible(Control which) const { return IsWindowVisible(control(which)) != 0; }

bool Win32Driver::enabled(Control which) const { return IsWindowEnabled(control(which)) != 0; }

Rect Win32Driver::rect(Control which) const {
  RECT bounds{};
  GetWindowRect(control(which), &bounds);
  MapWindowPoints(nullptr, view_->window(), reinterpret_cast<POINT*>(&bounds), 2);
  return Rect{bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top};
}

}  // namespace lumaret::test
