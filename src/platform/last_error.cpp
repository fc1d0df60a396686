#include <cerrno>
#include <utility>

#include "platform/error_table.h"
#include "platform/last_error.h"

namespace lumaret::platform {
namespace {

constexpr std::uint32_t kFallback = 31;  // ERROR_GEN_FAILURE

// The one table that turns errno values into Windows error numbers. Both builds use it: the
// POSIX layer for every failed call, the Windows layer for the errno values that the fault
// seam's plans are written in.
constexpr std::pair<int, std::uint32_t> kMapping[] = {
    {ENOENT, 2},    // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},   // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},    // ERROR_TOO_MANY_OPEN_FILES
    {EACCES, 5},    // ERROR_ACCESS_DENIED
    {EPERM, 5},     // ERROR_ACCESS_DENIED
    {EBADF, 6},     // ERROR_INVALID_HANDLE
    {ENOMEM, 8},    // ERROR_NOT_ENOUGH_MEMORY
    {EROFS, 19},    // ERROR_WRITE_PROTECT
    {EIO, 23},      // ERROR_CRC (data error)
    {EXDEV, 17},    // ERROR_NOT_SAME_DEVICE
    {EBUSY, 32},    // ERROR_SHARING_VIOLATION
    {EAGAIN, 33},   // ERROR_LOCK_VIOLATION
    {EEXIST, 80},   // ERROR_FILE_EXISTS
    {EINVAL, 87},   // ERROR_INVALID_PARAMETER
    {EPIPE, 109},   // ERROR_BROKEN_PIPE
    {ENOSPC, 112},  // ERROR_DISK_FULL
#ifdef EDQUOT       // not every C library knows disk quotas
    {EDQUOT, 112},  // ERROR_DISK_FULL
#endif
    {ENAMETOOLONG, 206},  // ERROR_FILENAME_EXCED_RANGE
    {ENOTEMPTY, 145},     // ERROR_DIR_NOT_EMPTY
    {ELOOP, 1921},        // ERROR_CANT_RESOLVE_FILENAME
    {EISDIR, 5},          // ERROR_ACCESS_DENIED, as Windows answers for a directory
    {ENOEXEC, 193},       // ERROR_BAD_EXE_FORMAT
    {ENFILE, 4},          // ERROR_TOO_MANY_OPEN_FILES
    {ETXTBSY, 32},        // ERROR_SHARING_VIOLATION: the file is being executed
    {EFBIG, 223},         // ERROR_FILE_TOO_LARGE
    {ENOSYS, 50},         // ERROR_NOT_SUPPORTED
    {EOPNOTSUPP, 50},     // ERROR_NOT_SUPPORTED
    {EMLINK, 1142},       // ERROR_TOO_MANY_LINKS
};

// The errno value of the last `set_last_errno` on this thread, and the number it mapped to.
thread_local int recorded_errno = 0;
thread_local std::uint32_t recorded_code = 0;

}  // namespace

void set_last_errno(int error_number) {
  recorded_code = win32_from_errno(error_number);
  recorded_errno = error_number;
  set_last_error(recorded_code);
}

int last_errno() { return last_error() == recorded_code ? recorded_errno : 0; }

std::uint32_t win32_from_errno(int error_number) {
  for (const auto& [from, to] : kMapping) {
    if (from == error_number) return to;
  }
  return kFallback;
}

std::optional<std::uint32_t> win32_from_error_code(const std::error_code& code) {
  if (code.category() == std::generic_category()) return win32_from_errno(code.value());
  if (code.category() == std::system_category()) return win32_from_system_value(code.value());
  return std::nullopt;
}

std::optional<int> errno_for_win32(std::uint32_t code) {
  for (const auto& [from, to] : kMapping) {
    if (to == code) return from;
  }
  return std::nullopt;
}

}  // namespace lumaret::platform
