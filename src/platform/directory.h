#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace lumaret::platform {

// Listing directories by the system's own calls, so that a directory of any length can be
// walked (the C++ library's directory iteration is bound to MAX_PATH on Windows);
// `remove_tree` of platform/files.h clears one. Failures record the last error
// (platform/last_error.h); nothing throws. Any thread.

// The names (one component each) of the entries of the directory `path`, "." and ".." left
// out, in the system's order. Empty, with the last error recorded, when `path` is not a
// directory that can be read (error 2 or 3 when it does not exist). A link in the last
// component is followed, so the caller checks `path` for links first.
std::optional<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& path);

}  // namespace lumaret::platform
