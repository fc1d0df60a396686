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

void Win32Driver::key(WORD key, bool shift) {
  std::vector<INPUT> inputs;
  const auto add = [&inputs](WORD code, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  if (shift) add(VK_SHIFT, false);
  add(key, false);
  add(key, true);
  if (shift) add(VK_SHIFT, true);
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
  // The keys arrive through the system's input queue: handle the input that came, and only
  // that, so that a job's report waiting in the queue stays there.
  for (int round = 0; round < 10; ++round) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kSliceMilliseconds, QS_INPUT);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
      win32::dispatch(view_->native(), message);
    }
  }
}

void Win32Driver::point_at(POINT screen_point) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(screen_point.x, 65536, GetSystemMetrics(SM_CXSCREEN));
  input.mi.dy = MulDiv(screen_point.y, 65536, GetSystemMetrics(SM_CYSCREEN));
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
  pump();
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
