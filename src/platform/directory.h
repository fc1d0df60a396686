#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace lumaret::platform {

// Listing and removing directories by the system's own calls, so that a directory of any
// length can be walked and cleared (the C++ library's directory iteration is bound to
// MAX_PATH on Windows). Failures record the last error (platform/last_error.h); nothing throws.
// Any thread.

// The names (one component each) of the entries of the directory `path`, "." and ".." left
// out, in the system's order. Empty, with the last error recorded, when `path` is not a
// directory that can be read (error 2 or 3 when it does not exist). A link in the last
// component is followed, so the caller checks `path` for links first.
std::optional<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& path);

// Removes `path` and everything below it. A link or other reparse point is removed itself,
// never followed; a read-only file or directory loses the attribute first, so it goes too.
// True when nothing is left under the name (also when nothing was there); false, with the
// error of the first removal that failed recorded, when something stays, after removing all
// that could be removed. Not counted by the fault seam and not tried again: it clears what a
// finished or failed operation left, where anything that stays is only a leftover.
bool remove_tree(const std::filesystem::path& path);

}  // namespace lumaret::platform
