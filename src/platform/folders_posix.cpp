#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

// An absolute path from the environment, or nothing (the XDG rules ignore relative values).
std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

bool existing_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// XDG_DOCUMENTS_DIR as "user-dirs.dirs" writes it: a line XDG_DOCUMENTS_DIR="$HOME/..." or
// with an absolute path; "$HOME" stands for `home`.
std::optional<fs::path> user_dirs_documents(const fs::path& config_home, const fs::path& home) {
  std::ifstream file(config_home / "user-dirs.dirs");
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  const std::string home_mark = "$HOME";
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind(home_mark, 0) == 0) return home.string() + value.substr(home_mark.size());
    if (!value.empty() && value.front() == '/') return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> documents_folder() {
  const std::optional<fs::path> home = absolute_variable("HOME");
  if (auto folder = absolute_variable("XDG_DOCUMENTS_DIR"); folder && existing_directory(*folder)) {
    return folder;
  }
  if (!home) return std::nullopt;
  const fs::path config_home = absolute_variable("XDG_CONFIG_HOME").value_or(*home / ".config");
  if (auto folder = user_dirs_documents(config_home, *home);
      folder && existing_directory(*folder)) {
    return folder;
  }
  if (existing_directory(*home / "Documents")) return *home / "Documents";
  return home;
}

std::optional<fs::path> standard_folder(const std::string& variable) {
  const char* xdg = nullptr;
  const char* below_home = nullptr;
  if (variable == "LOCALAPPDATA") {
    xdg = "XDG_DATA_HOME";
    below_home = ".local/share";
  } else if (variable == "APPDATA") {
    xdg = "XDG_CONFIG_HOME";
    below_home = ".config";
  } else {
    return std::nullopt;
  }
  if (auto folder = absolute_variable(xdg)) return folder;
  if (auto home = absolute_variable("HOME")) return *home / below_home;
  return std::nullopt;
}

}  // namespace lumaret::platform
