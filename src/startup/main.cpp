#include <clocale>
#include <cstdio>
#include <exception>

#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/self_test.h"

namespace {

// Start-up failures go to standard error, the text as it stands, one line.
void report(const char* message) { std::fprintf(stderr, "%s\n", message); }

}  // namespace

// Reads the command line; "--self-test" first runs the self-test and nothing else. Any other
// start is parsed into a `Config`. The window that would take the configuration over is not
// part of this build, so such a start says so and ends with 1, as every start-up error does.
int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");  // libarchive converts entry names through the locale
  try {
    const auto arguments = lumaret::read_command_line(argc, argv);
    if (lumaret::is_self_test(arguments)) return lumaret::run_self_test(arguments);
    lumaret::parse_options(arguments);  // its errors are reported like every start-up error
    report(
        "Окно программы не входит в эту сборку: проверка, установка и восстановление "
        "пока недоступны");
    return 1;
  } catch (const std::exception& error) {
    report(error.what());
    return 1;
  }
}
