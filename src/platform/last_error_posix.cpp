#include <cstring>

#include "platform/error_table.h"
#include "platform/last_error.h"

namespace lumaret::platform {
namespace {

thread_local std::uint32_t current_error = 0;

}  // namespace

std::uint32_t last_error() { return current_error; }

void set_last_error(std::uint32_t code) { current_error = code; }

std::uint32_t win32_from_system_value(int value) { return win32_from_errno(value); }

const char* system_message(std::uint32_t code) {
  const std::optional<int> error_number = errno_for_win32(code);
  return error_number ? std::strerror(*error_number) : "Unknown error";
}

}  // namespace lumaret::platform
