#include "platform/descriptor.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win_util.h"

// Windows: a duplicate of the file's handle (DuplicateHandle, same access) handed to the C
// runtime with _open_osfhandle in binary mode; closing the descriptor closes that duplicate
// only.

namespace lumaret::platform {

std::optional<Descriptor> Descriptor::of(const File& file) {
  HANDLE duplicate = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, win::handle_of(file), self, &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return std::nullopt;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), 0);
  if (descriptor < 0) {
    CloseHandle(duplicate);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return std::nullopt;
  }
  return Descriptor(descriptor);
}

void Descriptor::close() noexcept {
  if (descriptor_ >= 0) _close(descriptor_);
  descriptor_ = -1;
}

}  // namespace lumaret::platform
