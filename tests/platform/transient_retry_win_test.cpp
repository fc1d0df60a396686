// Which Windows errors the file layer takes for another program's hold of a moment.

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::platform {
namespace {

TEST(TransientErrorWin, SharingViolationsAndAccessDenialsOnly) {
  const std::pair<std::uint32_t, bool> cases[] = {
      {32, true},     // ERROR_SHARING_VIOLATION: a scanner holds the file open
      {5, true},      // ERROR_ACCESS_DENIED: also a file pending deletion or opened without
                      // delete sharing
      {2, false},     // ERROR_FILE_NOT_FOUND
      {3, false},     // ERROR_PATH_NOT_FOUND
      {19, false},    // ERROR_WRITE_PROTECT
      {33, false},    // ERROR_LOCK_VIOLATION: a byte lock, held as long as its owner runs
      {80, false},    // ERROR_FILE_EXISTS
      {112, false},   // ERROR_DISK_FULL
      {145, false},   // ERROR_DIR_NOT_EMPTY
      {183, false},   // ERROR_ALREADY_EXISTS
      {1224, false},  // ERROR_USER_MAPPED_FILE: mapped as long as its owner runs
  };
  for (const auto& [code, transient] : cases) {
    set_last_error(code);
    EXPECT_EQ(last_error_transient(), transient) << code;
  }
}

}  // namespace
}  // namespace lumaret::platform
