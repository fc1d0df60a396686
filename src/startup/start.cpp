#include "startup/start.h"

#include <clocale>
#include <exception>
#include <functional>

#include "core/build_settings.h"
#include "core/errors.h"
#include "gui/run_gui.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"
#include "startup/self_test.h"

namespace lumaret {
namespace {

// The start-up once the command line is read; throws what it meets.
int run(const std::vector<std::string>& raw) {
  if (is_self_test(raw)) return run_self_test(raw);
  Config config = parse_options(utf16_arguments(raw));
  complete_directories(config);
  return run_gui(config, build_settings().trust_key);
}

// Runs the start-up on the command line that `read` gives; any failure is shown in the error
// box and gives 1.
int guarded(const std::function<std::vector<std::string>()>& read) {
  std::setlocale(LC_CTYPE, "C.UTF-8");  // libarchive converts entry names through the locale
  try {
    return run(read());
  } catch (const std::exception& error) {
    show_startup_error(shown_text(error, "Не удалось открыть окно"));
    return 1;
  }
}

}  // namespace

int start(int argc, char** argv) {
  return guarded([&] { return raw_command_line(argc, argv); });
}

int start(const std::vector<std::string>& raw) {
  return guarded([&] { return raw; });
}

}  // namespace lumaret
