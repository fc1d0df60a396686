// Which POSIX errors the file layer takes for another program's hold of a moment: only a program
// file that another process still has open for writing.

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/transient_retry.h"

namespace lumaret::platform {
namespace {

TEST(TransientErrorPosix, OnlyAProgramFileOpenForWriting) {
  // EBUSY shares its Windows number (32) with ETXTBSY, EPERM and EACCES theirs (5) with each
  // other: the errno tells them apart.
  const std::pair<int, bool> cases[] = {
      {ETXTBSY, true}, {EBUSY, false}, {EPERM, false},  {EACCES, false}, {EAGAIN, false},
      {EROFS, false},  {EIO, false},   {ENOSPC, false}, {ENOENT, false},
  };
  for (const auto& [error, transient] : cases) {
    set_last_errno(error);
    EXPECT_EQ(last_error_transient(), transient) << "errno " << error;
  }
  // A number recorded without an errno is no errno's: not even a sharing violation counts.
  set_last_error(32);
  EXPECT_FALSE(last_error_transient());
}

}  // namespace
}  // namespace lumaret::platform
