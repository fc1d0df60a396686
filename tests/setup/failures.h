#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/errors.h"

namespace lumaret::test {

// The message of whatever `call` throws, or "no error" when it returns.
template <typename Call>
std::string error_of(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The `DiagnosticError` that `call` throws; empty when it returns or throws anything else.
template <typename Call>
std::optional<DiagnosticError> diagnostic_of(Call&& call) {
  try {
    call();
  } catch (const DiagnosticError& error) {
    return error;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace lumaret::test
