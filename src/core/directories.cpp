#include "core/directories.h"

#include <algorithm>
#include <optional>

#include "core/errors.h"
#include "core/files.h"
#include "platform/directory.h"
#include "platform/last_error.h"

namespace lumaret {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;

// The entries of a directory already checked for links.
std::vector<fs::path> listed(const fs::path& directory) {
  std::optional<std::vector<fs::path>> names = platform::list_directory(directory);
  if (!names) {
    const std::uint32_t error = platform::last_error();
    if (error == kFileNotFound || error == kPathNotFound) return {};
    throw Error(error_code("Не удалось прочитать каталог"));
  }
  std::sort(names->begin(), names->end());
  std::vector<fs::path> entries;
  entries.reserve(names->size());
  for (const fs::path& name : *names) entries.push_back(directory / name);
  return entries;
}

// False once `visit` has stopped the walk.
bool walk_below(const fs::path& directory,
                const std::function<bool(const fs::path&, const platform::Attributes&)>& visit) {
  for (const fs::path& entry : listed(directory)) {
    const std::optional<platform::Attributes> attributes = platform::attributes(entry);
    if (!visit(entry, attributes.value_or(platform::Attributes{}))) return false;
    if (attributes && attributes->directory && !attributes->reparse_point &&
        !walk_below(entry, visit)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool plain_directory(const fs::path& path) {
  no_links(path);
  const std::optional<platform::Attributes> attributes = platform::attributes(path);
  return attributes && attributes->directory && !attributes->reparse_point;
}

std::vector<fs::path> directory_entries(const fs::path& directory) {
  if (!plain_directory(directory)) return {};
  return listed(directory);
}

void walk_tree(const fs::path& directory,
               const std::function<bool(const fs::path&, const platform::Attributes&)>& visit) {
  if (plain_directory(directory)) walk_below(directory, visit);
}

}  // namespace lumaret
