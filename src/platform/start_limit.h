#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumaret::platform {

// How long a path may be for the calls that start a program or hand a path to the shell:
// CreateProcessW (a core's self-test, and the application starting its cores), ShellExecuteW
// (the launch) and the shell-link object (the shortcut's target and the shortcut itself).
// Unlike the file calls, these take neither the extended form nor the long-path policy: a
// program whose path is MAX_PATH units or longer does not start, and a shortcut keeps and
// gives back at most MAX_PATH units of its target.

// The longest such path in UTF-16 units, without the terminating null: 259 (MAX_PATH less the
// null) on Windows. None on POSIX, where a program starts from any path that its file system
// takes. Any thread.
std::optional<std::size_t> start_path_limit();

// The first of `paths` that is longer than `limit` UTF-16 units (`utf16_units`, as the Windows
// call would get it), or none when each fits or there is no `limit`. Pure; any thread.
std::optional<std::filesystem::path> first_too_long(const std::vector<std::filesystem::path>& paths,
                                                    std::optional<std::size_t> limit);

// The length of `path` in UTF-16 units: on Windows its stored text, on POSIX its UTF-8 bytes
// counted as the characters they encode (two units for one beyond the Basic Multilingual
// Plane). Pure; any thread.
std::size_t utf16_units(const std::filesystem::path& path);

}  // namespace lumaret::platform
