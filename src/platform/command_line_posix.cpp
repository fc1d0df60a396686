#include "platform/command_line.h"

#include "platform/last_error.h"

namespace lumaret::platform {

// POSIX keeps no command line of its own: the vector `main` received is the whole of it.
std::optional<std::vector<std::string>> command_line(int argc, char** argv) {
  if (argc < 0 || (argc > 0 && argv == nullptr)) {
    set_last_error(87);  // ERROR_INVALID_PARAMETER
    return std::nullopt;
  }
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace lumaret::platform
