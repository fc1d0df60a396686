#include "platform/run_permission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace lumaret::platform {
namespace {

// The read bits of owner, group and others, each turned into the run bit beside it.
mode_t with_run_bits(mode_t mode) {
  const mode_t readable = mode & (S_IRUSR | S_IRGRP | S_IROTH);
  return (mode & 07777) | (readable >> 2);
}

int change(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (::fchmod(fd, with_run_bits(status.st_mode)) != 0) return errno;
  return 0;
}

}  // namespace

bool allow_running(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    set_last_errno(errno);
    return false;
  }
  const int error = change(fd);
  ::close(fd);
  if (error != 0) set_last_errno(error);
  return error == 0;
}

}  // namespace lumaret::platform
