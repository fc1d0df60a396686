#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/held_file.h"
#include "platform/last_error.h"

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

File open_shared_read(const fs::path& path) {
  File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    set_last_errno(errno);
    return file;
  }
  struct stat st {};
  if (::fstat(static_cast<int>(file.native()), &st) != 0) {
    set_last_errno(errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    set_last_errno(EINVAL);
    return {};
  }
  return file;
}

std::optional<FileIdentity> identity(const File& file) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.native()), &st) != 0) {
    set_last_errno(errno);
    return std::nullopt;
  }
  return identity_of(st);
}

std::optional<FileIdentity> identity(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    set_last_errno(errno);
    return std::nullopt;
  }
  return identity_of(st);
}

std::optional<std::size_t> read_some(const File& file, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(file.native()), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      set_last_errno(errno);
      return std::nullopt;
    }
  }
}

}  // namespace lumaret::platform
