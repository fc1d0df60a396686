#include <system_error>

#include "platform/directory.h"
#include "platform/last_error.h"

// POSIX: the C++ library's own directory iteration, which takes paths of any length here.

namespace lumaret::platform {
namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> list_directory(const fs::path& path) {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename());
  }
  if (error) {
    set_last_errno(error.value());
    return std::nullopt;
  }
  return names;
}

}  // namespace lumaret::platform
