#pragma once

#include <stdexcept>
#include <string>

#include "setup/setup.h"

namespace lumaret::test {

// The row of `component` in the rows of a checked `setup`; throws std::invalid_argument when
// there is none, which fails the test that asked. Header only: for tests that link the setup
// library.
inline const Row& row_of(const Setup& setup, const std::string& component) {
  for (const Row& row : setup.rows) {
    if (row.component == component) return row;
  }
  throw std::invalid_argument("no row for " + component);
}

}  // namespace lumaret::test
