#include "platform/start_limit.h"

namespace lumaret::platform {

std::optional<std::filesystem::path> first_too_long(const std::vector<std::filesystem::path>& paths,
                                                    std::optional<std::size_t> limit) {
  if (!limit) return std::nullopt;
  for (const std::filesystem::path& path : paths) {
    if (utf16_units(path) > *limit) return path;
  }
  return std::nullopt;
}

}  // namespace lumaret::platform
