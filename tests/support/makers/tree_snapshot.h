#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumaret::test {

// What a directory tree holds: every entry below the root by its path relative to the root
// ("/" separators), mapped to "dir" for a directory, "link -> " and the target for a symbolic
// link (never followed), "lock" for a lock file (a name ending in ".lock": it holds nothing,
// and on Windows nobody may read it while an operation holds it), or the SHA-256 of a regular
// file's content. Comparing two snapshots shows every file that appeared, vanished or changed.
// A missing root gives an empty map. Throws when a file cannot be read. One
// thread.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::filesystem::path& root);

// The entries that differ, for a readable failure: "- name" for one only in `before`, "~ name"
// for one whose value changed, "+ name" for one only in `after`.
std::vector<std::string> differences(const Tree& before, const Tree& after);

}  // namespace lumaret::test
