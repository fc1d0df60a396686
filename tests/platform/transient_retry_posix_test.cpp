// On POSIX no error of the file layer is taken for another program's hold of a moment.

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::platform {
namespace {

TEST(TransientErrorPosix, NoErrorIsMomentary) {
  // The errors that map to the Windows numbers retried there (EPERM and EACCES to 5, EBUSY and
  // ETXTBSY to 32) among them.
  for (const int error : {EPERM, EACCES, EBUSY, ETXTBSY, EAGAIN, EROFS, EIO, ENOSPC, ENOENT}) {
    EXPECT_FALSE(transient_error(win32_from_errno(error))) << "errno " << error;
  }
}

}  // namespace
}  // namespace lumaret::platform
