#include <clocale>
#include <exception>

#include "core/build_settings.h"
#include "gui/run_gui.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/discovery.h"
#include "startup/self_test.h"

// Reads the command line; "--self-test" first runs the self-test and nothing else, before any
// part of the window exists and before any argument is converted, so whatever follows it never
// opens a window and it needs no display. Any other start parses the options, discovers the
// directories left open and runs the window. Every start-up failure is shown in an error box
// and ends the process with 1.
int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");  // libarchive converts entry names through the locale
  try {
    const auto raw = lumaret::raw_command_line(argc, argv);
    if (lumaret::is_self_test(raw)) return lumaret::run_self_test(raw);
    lumaret::Config config = lumaret::parse_options(lumaret::utf16_arguments(raw));
    lumaret::complete_directories(config);
    return lumaret::run_gui(config, lumaret::build_settings().trust_key);
  } catch (const std::exception& error) {
    lumaret::show_startup_error(error.what());
    return 1;
  }
}
