#include "platform/path_text.h"

#include "platform/win_util.h"

namespace lumaret::platform {

std::optional<std::string> path_text(const std::filesystem::path& path) {
  return win::utf8(path.native());
}

}  // namespace lumaret::platform
