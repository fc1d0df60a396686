#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs.h"
#include "gui/window.h"

// The demo's program, lumaret-demo: the updater's own start-up, window and jobs, linked with
// the test instance of the build settings (the development key and CA, and on POSIX the shell
// that runs the PE-headed scripts the demo world's cores are), plus the demo's options. The
// demo, its headless mode and the end-to-end test all run this one program. The shipped
// updater has none of it.
//
//   lumaret-demo [--origin https://127.0.0.1:PORT] [updater options]
//       the updater's window (or its self-test), trusting the portal at that origin
//   lumaret-demo ... --screenshot FILE.png [--after update|repair]...
//       headless: waits for the window's first check, performs each step in order, saves the
//       window as a PNG to FILE and says what the status line read
namespace lumaret::demo {

// One command the headless mode performs: the control it presses, every question it raises
// answered yes, and the status lines that mean it succeeded.
struct Step {
  std::string name;  // as `--after` names it
  int control;       // `Window::kCheck`, `Window::kRepair`
  std::vector<std::u16string> successes;
};

// The demo's own options, taken out of the command line; the rest is the updater's.
struct DemoOptions {
  std::vector<std::string> updater_arguments;  // as `raw_command_line` gives them
  std::string origin;                          // empty: the build's portal origin
  std::filesystem::path screenshot;            // empty: the window on the desktop
  std::vector<Step> steps;                     // only with a screenshot
};

// Takes "--origin", "--screenshot" and "--after" with their values out of `raw` (element 0 the
// program name, the updater's arguments in the order given). Throws std::invalid_argument with
// the usage text for an option without its value, an origin that is not "https://127.0.0.1:"
// and a port, an unknown step, or steps without a screenshot. Pure.
DemoOptions take_demo_options(const std::vector<std::string>& raw);

// The usage text, one line.
extern const char kUsage[];

// The boxes of a window nobody can see: each is written to standard error as "caption: text".
// Questions are answered yes while `confirming` is set (a step runs) and no otherwise; no
// dialog chooses a folder or a file. Window thread.
class HeadlessDialogs : public Dialogs {
 public:
  void message(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  bool ask(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  std::optional<std::filesystem::path> choose_folder(const std::u16string& title) override;
  std::optional<std::filesystem::path> save_file(const SaveRequest& request) override;
  void open_address(const std::string& url) override;

  bool confirming = false;
};

// What the headless mode needs of a view that shows `model()`.
class HeadlessView {
 public:
  virtual ~HeadlessView() = default;
  virtual Window& model() = 0;
  // Handles the window's events until no job runs and the window is drawn; false when a job
  // still runs after three minutes.
  virtual bool wait_idle() = 0;
  // Saves what the window shows as a PNG file, replacing it; false when that fails.
  virtual bool save_picture(const std::filesystem::path& file) = 0;
};

// The headless run on a window whose creation started its first check: waits for the check,
// performs `options.steps` in order (each only after the one before succeeded), saves the
// picture and prints the list's rows and the last status line on standard output. Returns 0
// when the check and every step succeeded and the picture was saved; otherwise 1, after
// printing on standard error what went wrong and which status line was seen (the picture is
// still saved when the window got that far). Window thread.
int run_headless(HeadlessView& view, HeadlessDialogs& dialogs, const DemoOptions& options);

// The headless mode of this build's window: makes the toolkit's application from `argc` and
// `argv` where it needs one, opens the window for the updater arguments of `options` and runs
// `run_headless`. Returns its exit code, or 1 after printing a start-up failure. Main thread,
// once.
int run_headless_window(int argc, char** argv, const DemoOptions& options);

}  // namespace lumaret::demo
