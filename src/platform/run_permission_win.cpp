#include "platform/run_permission.h"

#include "platform/win_util.h"

// Windows starts any executable file: nothing to grant. The file must still be there, so a
// caller learns of a vanished file as on POSIX.

namespace lumaret::platform {

bool allow_running(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace lumaret::platform
