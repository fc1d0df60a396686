#include "startup/discovery.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/system.h"

namespace lumaret {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPathChars = 32768;  // the system's buffer, terminator included
constexpr std::uint64_t kBindingLimit = 65536;

// A checked UTF-8 text as a path.
fs::path utf8_path(const std::string& text) {
  widen(text);  // refuses what is not valid UTF-8
  return fs::path(std::u8string(text.begin(), text.end()));
}

bool fits_buffer(const std::string& text) { return widen(text).size() < kPathChars; }

// Probes that throw only when the path cannot be examined (a link on the way, an access
// error); what is there but of another kind is simply not a match.
bool regular_file(const fs::path& path) {
  no_links(path);
  const std::optional<platform::Attributes> found = platform::attributes(path);
  return found && !found->directory && !found->reparse_point && !found->special;
}

bool directory(const fs::path& path) { return plain_directory(path); }

}  // namespace

fs::path executable_path() {
  const auto path = platform::executable_path();
  try {
    if (path && !path->empty() && fits_buffer(path_utf8(*path))) return *path;
  } catch (const Error&) {
    // a name that is not valid text cannot be handed on either
  }
  throw Error("Не удалось найти исполняемый файл");
}

fs::path env_path(const std::string& name) {
  const auto value = platform::environment_variable(name);
  if (!value || value->empty()) return platform::standard_folder(name).value_or(fs::path());
  try {
    if (fits_buffer(*value)) return utf8_path(*value);
  } catch (const Error&) {
    // not valid text: as good as missing
  }
  return {};
}

fs::path default_install_dir(const fs::path& executable) {
  const fs::path own = executable.parent_path();
  try {
    if (exists_regular(own / "resources" / "app" / "package.json")) return own;
  } catch (const std::exception&) {
    // an unreadable or odd entry is not an installation
  }
  return env_path("LOCALAPPDATA") / "Programs" / "Lumaret";
}

std::optional<fs::path> bound_data_dir(const fs::path& install_dir) {
  try {
    const fs::path file = install_dir / "lumaret-install.json";
    if (!regular_file(file)) return std::nullopt;
    const std::vector<unsigned char> bytes = read_file(file, kBindingLimit);
    const nlohmann::json binding = read_json(bytes);
    const std::string data_dir = binding.value("data_dir", std::string());
    const nlohmann::json schema = binding.value("schema", nlohmann::json(0));
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 1) return std::nullopt;
    const fs::path path = utf8_path(data_dir);
    // A full path: on Windows with drive (or UNC server) and root; relative and drive-relative
    // texts are not.
    if (path.is_absolute()) return path;
  } catch (const std::exception&) {
    // broken, oversized or foreign: the search decides
  }
  return std::nullopt;
}

int profile_score(const fs::path& dir) {
  struct Mark {
    const char* path;
    bool is_directory;
    int points;
  };
  static constexpr Mark kMarks[] = {
      {"account/portal-state.json", false, 120},
      {"account/portal-state.enc", false, 100},
      {"account/portal-state.key", false, 50},
      {"project.sqlite", false, 20},
      {"bases", true, 10},
      {"runtime/current.json", false, 5},
  };
  try {
    if (!directory(dir)) return 0;
    int score = 1;
    for (const Mark& mark : kMarks) {
      const fs::path path = dir / mark.path;
      if (mark.is_directory ? directory(path) : regular_file(path)) score += mark.points;
    }
    return score;
  } catch (const std::exception&) {
    return 0;
  }
}

fs::path search_data_dir(const fs::path& appdata) {
  static const char* const kCandidates[] = {"Тимбрава Desktop", "Люмарет", "lumaret-desktop",
                                            "Халварде Desktop"};
  fs::path best = appdata / utf8_path(kCandidates[0]);
  int best_score = profile_score(best);
  for (const char* name : kCandidates) {
    const fs::path candidate = appdata / utf8_path(name);
    const int score = profile_score(candidate);
    if (score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

void complete_directories(Config& config) {
  if (config.install_dir.empty()) config.install_dir = default_install_dir(executable_path());
  if (!config.data_dir.empty()) return;
  if (auto bound = bound_data_dir(config.install_dir)) {
    config.data_dir = *bound;
  } else {
    config.data_dir = search_data_dir(env_path("APPDATA"));
  }
}

}  // namespace lumaret
