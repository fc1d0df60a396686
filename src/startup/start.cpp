#include "startup/start.h"

#include <clocale>
#include <exception>

#include "core/build_settings.h"
#include "gui/run_gui.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"
#include "startup/self_test.h"

namespace lumaret {

int start(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");  // libarchive converts entry names through the locale
  try {
    const auto raw = raw_command_line(argc, argv);
    if (is_self_test(raw)) return run_self_test(raw);
    Config config = parse_options(utf16_arguments(raw));
    complete_directories(config);
    return run_gui(config, build_settings().trust_key);
  } catch (const std::exception& error) {
    show_startup_error(error.what());
    return 1;
  }
}

}  // namespace lumaret
