// lumaret-demo-shot (Windows): opens the updater's window exactly as the updater does (same
// options, same Win32 view, same jobs), waits until the check that its creation starts has
// ended, saves a picture of the window and exits. For the demo and for looking at the window
// under a virtual display; the shipped updater has no such mode. Boxes the window would show
// are written to standard error instead (and questions answered "no"), so nothing waits for a
// person.
//
//   lumaret-demo-shot.exe [updater options] --screenshot FILE.png
//
// Exit code 0 when the check succeeded and the picture was saved; 1 when the check failed (its
// message is printed; the picture is still saved), the picture cannot be written or the check
// does not end within three minutes; 2 for a bad command line.

#include <chrono>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/text.h"
#include "demo/window_picture.h"
#include "gui/shown_text.h"
#include "gui/win32/win32_view.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::minutes(3);  // a guard against a check that never ends
constexpr DWORD kPollMilliseconds = 50;

std::string utf8(const std::u16string& text) {
  try {
    return lumaret::narrow(text);
  } catch (const std::exception&) {
    return "?";
  }
}

// Boxes on standard error; no question is answered yes, no dialog chooses anything.
class StandardErrorDialogs : public lumaret::Dialogs {
 public:
  void message(const std::u16string& caption, const std::u16string& text, lumaret::Icon) override {
    std::fprintf(stderr, "%s: %s\n", utf8(caption).c_str(), utf8(text).c_str());
  }
  bool ask(const std::u16string& caption, const std::u16string& text, lumaret::Icon icon) override {
    message(caption, text, icon);
    return false;
  }
  std::optional<fs::path> choose_folder(const std::u16string&) override { return std::nullopt; }
  std::optional<fs::path> save_file(const lumaret::SaveRequest&) override { return std::nullopt; }
  void open_address(const std::string&) override {}
};

// Handles the window's messages until its job has ended or the patience is used up; true when
// it ended.
bool wait_for_check(lumaret::Win32View& view) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (view.model().busy) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollMilliseconds, QS_ALLINPUT);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  RedrawWindow(view.window(), nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    std::vector<std::u16string> arguments = lumaret::read_command_line(argc, argv);
    fs::path screenshot;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == u"--screenshot") {
        screenshot = lumaret::argument_path(arguments[i + 1]);
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                        arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
      }
    }
    if (screenshot.empty()) {
      std::fprintf(stderr, "usage: lumaret-demo-shot [updater options] --screenshot FILE.png\n");
      return 2;
    }
    lumaret::Config config = lumaret::parse_options(arguments);
    lumaret::complete_directories(config);
    StandardErrorDialogs dialogs;
    lumaret::Win32View view(config, lumaret::build_settings().trust_key, dialogs);
    if (!wait_for_check(view)) {
      std::fprintf(stderr, "lumaret-demo-shot: the first check did not end\n");
      return 1;
    }
    if (!lumaret::demo::save_window_picture(view.window(), screenshot)) {
      std::fprintf(stderr, "lumaret-demo-shot: cannot write %s\n",
                   lumaret::path_utf8(screenshot).c_str());
      return 1;
    }
    if (!view.model().setup) {
      std::fprintf(stderr, "lumaret-demo-shot: the check failed: %s\n",
                   utf8(view.model().state().status_line).c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-demo-shot: %s\n", error.what());
    return 1;
  }
}
