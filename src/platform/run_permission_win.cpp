#include "platform/run_permission.h"

#include "platform/files.h"
#include "platform/win_util.h"

// Windows starts any executable file: nothing to grant. The file must still be there, so a
// caller learns of a vanished file as on POSIX.

namespace lumaret::platform {

bool allow_running(const std::filesystem::path& file) {
  const std::optional<Attributes> kind = attributes(file);
  if (!kind) return false;
  if (kind->directory || kind->reparse_point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace lumaret::platform
