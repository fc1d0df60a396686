#include "core/errors.h"

#include "platform/last_error.h"

namespace lumaret {

std::string shown_text(const std::exception& error, const std::string& fallback) {
  if (dynamic_cast<const Error*>(&error) != nullptr ||
      dynamic_cast<const DiagnosticError*>(&error) != nullptr) {
    return error.what();
  }
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  const std::optional<std::uint32_t> number =
      system ? platform::win32_from_error_code(system->code()) : std::nullopt;
  if (!number) return fallback;
  return fallback + " (Win32 " + std::to_string(*number) + ")";
}

std::string error_code(const char* message) {
  const std::uint32_t number = platform::last_error();
  return std::string(message) + " (Win32 " + std::to_string(number) + ")";
}

}  // namespace lumaret
