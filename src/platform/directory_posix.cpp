#include <system_error>

#include "platform/directory.h"
#include "platform/last_error.h"

// POSIX: the C++ library's own directory calls, which take paths of any length here and remove
// a symbolic link itself. Read-only permission bits do not keep an entry from being removed.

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

bool remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) return true;
  set_last_errno(error.value());
  return false;
}

}  // namespace lumaret::platform
