#include "platform/path_text.h"

namespace lumaret::platform {

std::optional<std::string> path_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace lumaret::platform
