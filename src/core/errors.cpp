#include "core/errors.h"

#include "platform/last_error.h"

namespace lumaret {

std::string error_code(const char* message) {
  const std::uint32_t number = platform::last_error();
  return std::string(message) + " (Win32 " + std::to_string(number) + ")";
}

}  // namespace lumaret
