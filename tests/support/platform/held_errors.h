#pragma once

#include <cerrno>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::test {

// Whether this platform's layer takes a try that failed with `error` (as a fault plan fails
// it) for another program's hold of a moment, and so tries again.
inline bool held_file_error(int error) {
  platform::set_last_errno(error);
  return platform::last_error_transient();
}

// The errno values that a fault plan fails a try with to stand for a file another program holds
// for a moment here, one for each Windows number: of EBUSY and ETXTBSY (a sharing violation)
// and EACCES (an access denial), those the layer tries again. Windows: EBUSY and EACCES; POSIX:
// ETXTBSY, a program file that another process still has open for writing.
inline std::vector<int> held_file_errors() {
  std::vector<int> errors;
  std::set<std::uint32_t> codes;
  for (const int error : {EBUSY, EACCES, ETXTBSY}) {
    if (held_file_error(error) && codes.insert(platform::win32_from_errno(error)).second) {
      errors.push_back(error);
    }
  }
  return errors;
}

}  // namespace lumaret::test
