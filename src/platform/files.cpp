#include "platform/files.h"

namespace lumaret::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

NativeHandle File::release() {
  const NativeHandle handle = handle_;
  handle_ = kNoHandle;
  return handle;
}

}  // namespace lumaret::platform
