#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/config.h"

namespace lumaret {

// Where the program and data directories are when the command line does not name them. All
// of it runs on the main thread before the window opens; only `executable_path` throws.

// The full path of the running executable. Throws `Error` "Не удалось найти исполняемый
// файл" when the system cannot tell it or the name does not fit 32767 UTF-16 characters.
std::filesystem::path executable_path();

// The value of the environment variable `name` as a path; empty when it is missing, empty,
// longer than 32767 UTF-16 characters or not valid text. Where the system does not set the
// per-user folders "LOCALAPPDATA" and "APPDATA" (POSIX), a missing one is the system's
// standard folder for that role (platform/folders.h). Never throws.
std::filesystem::path env_path(const std::string& name);

// The program directory of an updater at `executable`: its own directory when that holds an
// installation (the regular file "resources/app/package.json"), else the per-user location
// "LOCALAPPDATA"/"Programs"/"Lumaret". Never throws: a directory that cannot be examined is
// not an installation.
std::filesystem::path default_install_dir(const std::filesystem::path& executable);

// The data directory named by the profile binding "lumaret-install.json" of the program
// directory: a regular file of at most 65536 bytes holding a JSON object whose integer
// "schema" is 1 and whose "data_dir" text is a full path (drive and root, or UNC, on Windows;
// from the root on POSIX). Empty for anything else; never throws.
std::optional<std::filesystem::path> bound_data_dir(const std::filesystem::path& install_dir);

// How much of the application's profile `directory` holds: 0 when it is not an existing
// directory (or cannot be examined), else 1 plus 120 for "account/portal-state.json", 100
// for "account/portal-state.enc", 50 for "account/portal-state.key", 20 for
// "project.sqlite" (regular files each), 10 for the directory "bases" and 5 for the regular
// file "runtime/current.json". At most 306. Never throws.
int profile_score(const std::filesystem::path& directory);

// The best-scoring profile folder below `appdata` among "Тимбрава Desktop", "Люмарет",
// "lumaret-desktop" and "Халварде Desktop": a later candidate wins only with a strictly greater
// score, so the first one is taken when none scores more (even when it does not exist).
std::filesystem::path search_data_dir(const std::filesystem::path& appdata);

// Fills what the command line left empty: the program directory from `default_install_dir`
// of `executable_path`, then the data directory from the binding, else from the search below
// "APPDATA". Throws only what `executable_path` throws.
void complete_directories(Config& config);

}  // namespace lumaret
