#pragma once

#include <filesystem>
#include <string>

#include "core/config.h"
#include "support/makers/tree_snapshot.h"

namespace lumaret::test {

// Checks, with gtest expectations, that the installed package of `component` in the
// installation of `config` is of `version` as a fresh `Setup` finds it: its receipt's manifest
// is of that version, every file of it lies where the receipt says with the manifest's size
// and digest (read back here), and the updater's own verification passes too.
void expect_installed(const Config& config, const std::string& component,
                      const std::string& version);

// The files below `root` (an installation's world), without the documented leftovers of a
// transaction. Empty directories are left out: recovery removes the files a transaction
// created, not the fresh version directories that held them.
Tree installed_files(const std::filesystem::path& root);

}  // namespace lumaret::test
