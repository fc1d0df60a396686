#include <filesystem>

#include "support/platform/handles.h"

namespace lumaret::test {

std::size_t open_handles() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace lumaret::test
