#include "platform/files.h"

namespace lumaret::platform {

namespace {

constexpr std::uint32_t kNameSurrogate = 0x20000000;  // the tag bit IsReparseTagNameSurrogate tests

}  // namespace

bool reparse_tag_is_link(std::uint32_t tag) { return (tag & kNameSurrogate) != 0; }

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
