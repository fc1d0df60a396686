#include "setup/layout.h"

#include <algorithm>

#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/start_limit.h"
#include "platform/system.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kJsonFileLimit = 16777216;

fs::path absolute_normal(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// The path itself or its nearest ancestor that exists; empty when even the root is missing.
fs::path nearest_existing(const fs::path& path) {
  fs::path current = absolute_normal(path);
  while (absent(current)) {
    if (current == current.root_path() || !current.has_relative_path()) return fs::path();
    current = current.parent_path();
  }
  return current;
}

}  // namespace

nlohmann::json parse_file(const fs::path& path) {
  return read_json(read_file(path, kJsonFileLimit));
}

bool empty_dir(const fs::path& path) {
  no_links(path);
  if (absent(path)) return true;
  if (!plain_directory(path)) return false;
  return directory_entries(path).empty();
}

std::string relative_slashes(const fs::path& base, const fs::path& path) {
  std::string text = path_utf8(absolute_normal(path).lexically_relative(absolute_normal(base)));
  if constexpr (fs::path::preferred_separator != '/') {
    std::replace(text.begin(), text.end(), static_cast<char>(fs::path::preferred_separator), '/');
  }
  return text;
}

void check_clean_tree(const fs::path& dir, const std::set<std::string>& allowed,
                      const std::string& prefix) {
  walk_tree(dir, [&](const fs::path& entry, const platform::Attributes&) {
    const std::string name = relative_slashes(dir, entry);
    const bool passes = allowed.count(name) > 0 ||
                        (!prefix.empty() && (name == prefix || name.starts_with(prefix + "/")));
    if (!passes) {
      throw Error("В каталогах чистой установки появились посторонние файлы; они сохранены");
    }
    no_links(entry);
    return true;
  });
}

std::uint64_t volume_free(const fs::path& path) {
  no_links(path);
  const fs::path existing = nearest_existing(path);
  if (existing.empty()) throw Error("Нет тома для установки");
  const std::optional<std::uint64_t> available = platform::free_space(existing);
  if (!available) throw Error("Не удалось проверить место на диске");
  return *available;
}

std::string directory_access(const fs::path& path) {
  try {
    no_links(path);
    const fs::path existing = nearest_existing(path);
    if (existing.empty()) return "unknown";
    const bool allowed = existing == absolute_normal(path)
                             ? platform::directory_writable(existing)
                             : platform::subdirectory_creatable(existing);
    return allowed ? "allowed" : "denied";
  } catch (...) {
    return "unknown";
  }
}

std::string key_role(const std::string& key) {
  if (key == "program/resources/app/package.json") return "указатель версии оболочки";
  if (key == "data/runtime/current.json") return "указатель версии ядра «Расписание»";
  if (key == "data/runtime/calendar/current.json") return "указатель версии ядра «Календарь»";
  if (key == "data/runtime/lumaret-updater/receipts.json") return "квитанции установленных пакетов";
  if (key.starts_with("data/runtime/calendar/versions/")) return "файл ядра «Календарь»";
  if (key.starts_with("data/runtime/versions/")) return "файл ядра «Расписание»";
  if (key.starts_with("program/resources/app/shell-versions/")) return "файл оболочки";
  if (key == "program/lumaret-install.json") return "привязка профиля";
  if (key == "program/Lumaret.lnk") return "ярлык Люмарет";
  return "файл Electron runtime";
}

void refuse_unstartable(const std::vector<fs::path>& paths) {
  const std::optional<std::size_t> limit = platform::start_path_limit();
  const std::optional<fs::path> too_long = platform::first_too_long(paths, limit);
  if (!too_long) return;
  throw DiagnosticError(
      kPathTooLong, "path_too_long",
      {{"path_units", platform::utf16_units(*too_long)}, {"limit_units", *limit}});
}

}  // namespace lumaret
