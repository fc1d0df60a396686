// lumaret-demo: the program that scripts/demo and the end-to-end test run (see
// demo_program.h and README.md beside this file).

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "demo/demo_program.h"
#include "startup/command_line.h"
#include "startup/start.h"
#include "support/test_settings.h"

int main(int argc, char** argv) {
  lumaret::demo::DemoOptions options;
  try {
    options = lumaret::demo::take_demo_options(lumaret::raw_command_line(argc, argv));
  } catch (const std::invalid_argument& usage) {
    std::fprintf(stderr, "%s\n", usage.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaret-demo: %s\n", error.what());
    return 1;
  }
  // The world's session is sealed for the origin its portal listens at; this program trusts
  // that one.
  if (!options.origin.empty()) lumaret::test::settings().portal_origin = options.origin;
  if (options.screenshot.empty()) return lumaret::start(options.updater_arguments);
  return lumaret::demo::run_headless_window(argc, argv, options);
}
