#include "platform/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace lumaret::platform {

std::optional<Descriptor> Descriptor::of(const File& file) {
  const int duplicate = ::fcntl(static_cast<int>(file.native()), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    set_last_errno(errno);
    return std::nullopt;
  }
  return Descriptor(duplicate);
}

void Descriptor::close() noexcept {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace lumaret::platform
