#include <stdexcept>

#include "platform/win_util.h"
#include "support/platform/handles.h"

namespace lumaret::test {

std::size_t open_handles() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) {
    throw std::runtime_error("GetProcessHandleCount failed");
  }
  return count;
}

}  // namespace lumaret::test
