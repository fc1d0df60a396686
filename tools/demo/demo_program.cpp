#include "demo/demo_program.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/text.h"
#include "startup/command_line.h"

namespace lumaret::demo {
namespace {

namespace fs = std::filesystem;

constexpr char kLoopbackOrigin[] = "https://127.0.0.1:";

// The steps `--after` may name.
const std::vector<Step>& steps() {
  static const std::vector<Step> known = {
      {"update", Window::kCheck, {u"Выбранные компоненты установлены и проверены"}},
      {"repair",
       Window::kRepair,
       {u"Восстановление завершено",
        u"Все установленные компоненты проверены; восстановление не требуется",
        u"Журнал успешно восстановлен"}},
  };
  return known;
}

std::string utf8(const std::u16string& text) {
  try {
    return narrow(text);
  } catch (const std::exception&) {
    return "?";
  }
}

// The demo's portal listens on loopback; the origin names it with a port and nothing else.
bool loopback_origin(const std::string& origin) {
  if (!origin.starts_with(kLoopbackOrigin)) return false;
  const std::string port = origin.substr(sizeof kLoopbackOrigin - 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoi(port) >= 1 && std::stoi(port) <= 65535;
}

Step step_named(const std::string& name) {
  for (const Step& step : steps()) {
    if (step.name == name) return step;
  }
  throw std::invalid_argument(kUsage);
}

// The list as the window shows it, one row a line, its cells separated by " | ".
void print_rows(const WindowState& state) {
  for (const auto& row : state.rows) {
    std::string line;
    for (const std::u16string& cell : row) line += (line.empty() ? "" : " | ") + utf8(cell);
    std::printf("%s\n", line.c_str());
  }
}

bool succeeded(const Step& step, const std::u16string& status) {
  return std::find(step.successes.begin(), step.successes.end(), status) != step.successes.end();
}

// Presses the step's control with every question answered yes and waits for the jobs it
// started. False, after saying so, when they do not end or end with another status line.
bool perform(HeadlessView& view, HeadlessDialogs& dialogs, const Step& step) {
  dialogs.confirming = true;
  view.model().command(step.control, Window::Notification::clicked);
  const bool ended = view.wait_idle();
  dialogs.confirming = false;
  if (!ended) {
    std::fprintf(stderr, "lumaret-demo: «%s» did not end within three minutes\n",
                 step.name.c_str());
    return false;
  }
  const std::u16string& status = view.model().state().status_line;
  if (succeeded(step, status)) return true;
  std::fprintf(stderr, "lumaret-demo: «%s» did not succeed; the status line reads: %s\n",
               step.name.c_str(), utf8(status).c_str());
  return false;
}

}  // namespace

const char kUsage[] =
    "usage: lumaret-demo [--origin https://127.0.0.1:PORT] [updater options] "
    "[--screenshot FILE.png [--after update|repair]...]";

DemoOptions take_demo_options(const std::vector<std::string>& raw) {
  DemoOptions options;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& argument = raw[i];
    const bool ours =
        i > 0 && (argument == "--origin" || argument == "--screenshot" || argument == "--after");
    if (!ours) {
      options.updater_arguments.push_back(argument);
      continue;
    }
    if (i + 1 == raw.size()) throw std::invalid_argument(kUsage);
    const std::string& value = raw[++i];
    if (argument == "--origin") {
      if (!loopback_origin(value)) throw std::invalid_argument(kUsage);
      options.origin = value;
    } else if (argument == "--screenshot") {
      options.screenshot = argument_path(widen(value));
    } else {
      options.steps.push_back(step_named(value));
    }
  }
  if (!options.steps.empty() && options.screenshot.empty()) throw std::invalid_argument(kUsage);
  return options;
}

void HeadlessDialogs::message(const std::u16string& caption, const std::u16string& text, Icon) {
  std::fprintf(stderr, "%s: %s\n", utf8(caption).c_str(), utf8(text).c_str());
}

bool HeadlessDialogs::ask(const std::u16string& caption, const std::u16string& text, Icon icon) {
  message(caption, text, icon);
  std::fprintf(stderr, "  → %s\n", confirming ? "Да" : "Нет");
  return confirming;
}

std::optional<fs::path> HeadlessDialogs::choose_folder(const std::u16string&) {
  return std::nullopt;
}

std::optional<fs::path> HeadlessDialogs::save_file(const SaveRequest&) { return std::nullopt; }

void HeadlessDialogs::open_address(const std::string&) {}

int run_headless(HeadlessView& view, HeadlessDialogs& dialogs, const DemoOptions& options) {
  if (!view.wait_idle()) {
    std::fprintf(stderr, "lumaret-demo: the first check did not end within three minutes\n");
    return 1;
  }
  bool ok = view.model().setup != nullptr;
  if (!ok) {
    std::fprintf(stderr, "lumaret-demo: the check failed; the status line reads: %s\n",
                 utf8(view.model().state().status_line).c_str());
  }
  for (const Step& step : options.steps) {
    if (ok) ok = perform(view, dialogs, step);
  }
  if (!view.save_picture(options.screenshot)) {
    std::fprintf(stderr, "lumaret-demo: cannot write %s\n", path_utf8(options.screenshot).c_str());
    return 1;
  }
  print_rows(view.model().state());
  std::printf("%s\n", utf8(view.model().state().status_line).c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace lumaret::demo
