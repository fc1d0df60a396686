#include <cstdlib>
#include <string>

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

}  // namespace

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
