#include "platform/folders.h"

// Windows sets "LOCALAPPDATA" and "APPDATA" itself for every user, so there is nothing to fall
// back to: a missing variable stays missing, and the callers use their relative defaults.

namespace lumaret::platform {

std::optional<std::filesystem::path> standard_folder(const std::string&) { return std::nullopt; }

}  // namespace lumaret::platform
