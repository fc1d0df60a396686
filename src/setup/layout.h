#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"  // p8

namespace lumaret {

// The managed package components, in the order in which they are always visited.
inline constexpr std::array<const char*, 3> kManagedComponents = {"shell", "schedule", "calendar"};

// The shell's start-up files, in the order in which they are checked and copied.
inline constexpr std::array<const char*, 5> kShellStartFiles = {
    "main.js", "preload.cjs", "shell-modules.cjs", "module-runtime.cjs", "package.json"};

// Path and file helpers shared by the operations on an installation. Stateless; any thread.
// Failures throw `Error` with the messages noted unless stated otherwise.

// The JSON document in a regular file of at most 16777216 bytes. The refusals of `read_file`
// pass through; a syntax error or nesting deeper than `read_json` allows throws the JSON
// library's parse error.
nlohmann::json parse_file(const std::filesystem::path& path);

// `no_links` of the path; then true when nothing exists there or it is an empty directory,
// false for anything else (a file, a directory with entries).
bool empty_dir(const std::filesystem::path& path);

// `path` relative to `base` (both made absolute and lexically normal first; computed
// lexically) as UTF-8 whose separators are "/". Only the platform's own separator is
// rewritten: on POSIX a backslash is part of a name and stays, so a name never turns into a
// different path.
std::string relative_slashes(const std::filesystem::path& base, const std::filesystem::path& path);

// Passes when `dir` is missing, or when every entry below it (recursively) is named, relative
// to `dir` with "/" separators, in `allowed`, or is `prefix` or lies below `prefix` (an empty
// prefix allows nothing). Every passing entry is checked with `no_links`. The first entry that
// does not pass throws "В каталогах чистой установки появились посторонние файлы; они
// сохранены"; nothing is ever deleted.
void check_clean_tree(const std::filesystem::path& dir, const std::set<std::string>& allowed,
                      const std::string& prefix);

// Bytes available to this process on the volume of the nearest existing ancestor of `path`
// (itself included), after `no_links` of it. "Нет тома для установки" when no ancestor exists;
// "Не удалось проверить место на диске" when the system cannot answer.
std::uint64_t volume_free(const std::filesystem::path& path);

// "allowed" when this process has the right the operation needs, "denied" when it has not, and
// "unknown" when that cannot be told (a link in the path, no existing ancestor, any other
// failure). The right is that of creating files in `path` when it exists, and of creating a
// subdirectory in its nearest existing ancestor when it does not yet (a folder on a drive root,
// which a standard user may create without being allowed to put files there). Never throws.
std::string directory_access(const std::filesystem::path& path);

// What the file of a transaction key is to the user, in Russian and without any path: a version
// pointer or a file of which component, the receipts, the profile binding, the shortcut, or a
// file of the Electron runtime. For the messages that must say which file could not be changed.
// Never throws.
std::string key_role(const std::string& key);

// The message of an installation whose programs this system could not start, or whose shortcut
// it could not keep, because a path is too long for the calls that do that.
inline constexpr const char* kPathTooLong =
    "Путь установки слишком длинный для Windows: выберите каталоги с более коротким путём";

// Returns when this system can start a program from each of `paths` and hand each to its
// shell (platform/start_limit.h); otherwise throws `DiagnosticError` `kPathTooLong`
// ("path_too_long", with the path's length and the limit in UTF-16 units, never the path).
// Reads nothing.
void refuse_unstartable(const std::vector<std::filesystem::path>& paths);

}  // namespace lumaret
