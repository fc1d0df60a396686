#pragma once

#include <cerrno>
#include <vector>

#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::test {

// The errno values that a fault plan fails a try with to stand for a file another program holds
// for a moment here: of EBUSY (a sharing violation) and EACCES (an access denial), those whose
// Windows number this platform's layer tries again. Windows: both; POSIX: none, since nothing
// there refuses a file operation for a moment.
inline std::vector<int> held_file_errors() {
  std::vector<int> errors;
  for (const int error : {EBUSY, EACCES}) {
    if (platform::transient_error(platform::win32_from_errno(error))) errors.push_back(error);
  }
  return errors;
}

// Why a test of files held for a moment does not run here.
inline constexpr const char* kNoHeldFiles =
    "no error here is another program's hold for a moment: every failure is final at once";

}  // namespace lumaret::test
