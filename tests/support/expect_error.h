#pragma once

// How a call under test fails, as values a test can compare. Header only; call from the test's
// own thread.

#include <exception>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace lumaret::test {

// The message of the `Error` that `call` throws. When `call` returns, or throws any other
// exception (a `DiagnosticError` too: it is not an `Error`), the test fails and the result is "".
template <typename Call>
std::string error_of(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "expected an Error, another exception was thrown: " << other.what();
    return "";
  }
  ADD_FAILURE() << "no Error thrown";
  return "";
}

// What `outcome_of` gives for a call that returns.
inline constexpr const char* kNoError = "no error";

// What `call` ends with, whatever its exception type: the message of the std::exception it
// throws, or `kNoError` when it returns. For tables that mix refusals with successes.
template <typename Call>
std::string outcome_of(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return kNoError;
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
