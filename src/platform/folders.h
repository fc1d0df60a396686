#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaret::platform {

// The folder that the system's per-user environment variable `variable` names on Windows,
// where such a system does not set the variable itself. On POSIX "LOCALAPPDATA" (per-user
// programs and data) is the XDG data home and "APPDATA" (per-user settings and profiles) the
// XDG config home: the absolute value of XDG_DATA_HOME or XDG_CONFIG_HOME, else
// "$HOME/.local/share" or "$HOME/.config". Empty for any other name and when there is no
// usable home. Reads the environment only; any thread.
std::optional<std::filesystem::path> standard_folder(const std::string& variable);

// The user's documents folder, where the updater's save dialogs open: on Windows the known
// folder "Documents"; on POSIX the XDG documents directory (XDG_DOCUMENTS_DIR of the
// environment or of "$XDG_CONFIG_HOME/user-dirs.dirs") when it names an existing directory,
// else "$HOME/Documents" when that exists, else the home directory. Empty when there is no
// usable home. Any thread.
std::optional<std::filesystem::path> documents_folder();

}  // namespace lumaret::platform
