#include "platform/start_limit.h"

#include "platform/win_util.h"

namespace lumaret::platform {

std::optional<std::size_t> start_path_limit() { return MAX_PATH - 1; }

std::size_t utf16_units(const std::filesystem::path& path) { return path.native().size(); }

}  // namespace lumaret::platform
