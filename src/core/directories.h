#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/files.h"

namespace lumaret {

// Walking directories through the platform layer (platform/directory.h), which reaches
// directories of any length. Each function checks the directory for links first (`no_links`,
// core/files.h, with its messages); a directory that cannot be read throws error_code of
// "Не удалось прочитать каталог". Stateless; any thread.

// True when `path` is a directory and no link; false when it does not exist or is anything else.
bool plain_directory(const std::filesystem::path& path);

// The entries of `directory` as full paths, in name order; none when it does not exist or is
// no directory.
std::vector<std::filesystem::path> directory_entries(const std::filesystem::path& directory);

// Calls `visit` with the path and attributes of every entry below `directory`, at any depth,
// each directory before what it holds, the entries of one directory in name order, until
// `visit` returns false. A link is
// visited but never entered; so is an entry whose attributes cannot be read any more (it went
// away meanwhile), with empty attributes. Nothing when `directory` does not exist or is no
// directory.
void walk_tree(
    const std::filesystem::path& directory,
    const std::function<bool(const std::filesystem::path&, const platform::Attributes&)>& visit);

}  // namespace lumaret
