// The headless mode of lumaret-demo with the Win32 window of the Windows build, for the demo and
// for looking at the window under a virtual display. It saves what the window draws (its client
// area; under a virtual display without a window manager nobody draws a frame).

#include <chrono>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/build_settings.h"
#include "demo/demo_program.h"
#include "demo/window_picture.h"
#include "gui/win32/win32_view.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"

namespace lumaret::demo {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::minutes(3);  // a guard against a job that never ends
constexpr DWORD kPollMilliseconds = 50;

class Win32HeadlessView : public HeadlessView {
 public:
  explicit Win32HeadlessView(Win32View& view) : view_(view) {}

  Window& model() override { return view_.model(); }

  bool wait_idle() override {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (view_.model().busy) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMilliseconds, QS_ALLINPUT);
      MSG message{};
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    RedrawWindow(view_.window(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return true;
  }

  bool save_picture(const fs::path& file) override {
    return save_window_picture(view_.window(), file);
  }

 private:
  Win32View& view_;
};

}  // namespace

int run_headless_window(int, char**, const DemoOptions& options) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    Config config = parse_options(utf16_arguments(options.updater_arguments));
    complete_directories(config);
    HeadlessDialogs dialogs;
    Win32View view(config, build_settings().trust_key, dialogs);
    Win32HeadlessView headless(view);
    return run_headless(headless, dialogs, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-demo: %s\n", error.what());
    return 1;
  }
}

}  // namespace lumaret::demo
