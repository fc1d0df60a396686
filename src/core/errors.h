#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace lumaret {

// The ordinary failure: `what()` is the Russian message shown to the user as it stands.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure the diagnostics report classifies. Deliberately not an `Error`: a handler for
// `Error` does not catch it.
class DiagnosticError : public std::runtime_error {
 public:
  DiagnosticError(const std::string& message, std::string code,
                  nlohmann::json details = nlohmann::json::object())
      : std::runtime_error(message), code(std::move(code)), details(std::move(details)) {}

  std::string code;        // stable identifier in lower snake case
  nlohmann::json details;  // an object; empty unless the thrower fills it
};

// The text a user may be shown for `error`: the system's own messages (`Error` and
// `DiagnosticError`, Russian) as they stand; for any other exception, whose text a library
// wrote in English and may quote a personal path in (a `std::filesystem::filesystem_error`
// names the paths it failed on), `fallback`, followed by " (Win32 N)" when the exception
// carries a system error (N the Windows number of its code).
std::string shown_text(const std::exception& error, const std::string& fallback);

// `message` followed by " (Win32 N)", N being the calling thread's last platform error.
// Call it right after the failing platform call. Never throws.
std::string error_code(const char* message);

}  // namespace lumaret
