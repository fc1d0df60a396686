#include <algorithm>
#include <string_view>

#include "backup/backup.h"
#include "core/directories.h"
#include "core/files.h"
#include "core/text.h"
#include "setup/layout.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

// Names are judged by their ASCII endings alone, in whatever characters the system stores
// them (UTF-8 text, bytes that are not UTF-8, or UTF-16), so a name that cannot be archived is
// still recognised as one that belongs.
template <typename Char>
bool ends_with(std::basic_string_view<Char> name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char a, Char b) { return static_cast<Char>(a) == b; });
}

// The name without `suffix` when it ends with it; unchanged otherwise.
template <typename Char>
std::basic_string_view<Char> without(std::basic_string_view<Char> name, std::string_view suffix) {
  if (ends_with(name, suffix)) name.remove_suffix(suffix.size());
  return name;
}

constexpr std::string_view kProjectFile = "project.json";

// A top-level name the backup stores: a database with its journal files, or "project.json".
template <typename Char>
bool top_level_database(std::basic_string_view<Char> name) {
  const std::basic_string_view<Char> base =
      without(without(without(name, "-wal"), "-shm"), "-journal");
  return ends_with(base, ".sqlite") || ends_with(base, ".sqlite3") || ends_with(base, ".db") ||
         (name.size() == kProjectFile.size() && ends_with(name, kProjectFile));
}

// The file's name relative to the data directory; empty when it is not valid UTF-8.
std::string relative_name(const fs::path& data_dir, const fs::path& path) {
  try {
    return relative_slashes(data_dir, path);
  } catch (const Error&) {
    return {};
  }
}

void add(BackupInventory& files, const fs::path& data_dir, const fs::path& path) {
  regular(path);
  const std::string name = relative_name(data_dir, path);
  if (!safe_name(name)) {
    throw Error("Недопустимое или слишком длинное имя базы: резервная копия не создана");
  }
  if (backup_path(name)) files.emplace(name, path);
  if (files.size() > kBackupMaxFiles) throw Error("Слишком много файлов для одного архива");
}

// Every file below `dir`, at any depth; a link anywhere is refused, never followed.
void add_tree(BackupInventory& files, const fs::path& data_dir, const fs::path& dir) {
  walk_tree(dir, [&](const fs::path& entry, const platform::Attributes& attributes) {
    if (attributes.directory && !attributes.reparse_point) return true;
    no_links(entry);
    add(files, data_dir, entry);
    return true;
  });
}

// Judged on the name as stored: a database whose name is not UTF-8, too long or unsafe
// belongs all the same, and `add` refuses it instead of leaving it out.
bool top_level_member(const fs::path& file_name) {
  return top_level_database(std::basic_string_view<fs::path::value_type>(file_name.native()));
}

}  // namespace

bool backup_path(const std::string& name) {
  if (!safe_name(name)) return false;
  const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
  if (last == "app.lock" || last.ends_with(".lock")) return false;
  if (name.starts_with("bases/") || name.starts_with("calendar/")) return true;
  if (name.find('/') != std::string::npos) return false;
  return top_level_database(std::string_view(name));
}

BackupInventory inventory(const fs::path& data_dir) {
  BackupInventory files;
  for (const char* tree : {"bases", "calendar"}) add_tree(files, data_dir, data_dir / tree);
  for (const fs::path& entry : directory_entries(data_dir)) {
    if (top_level_member(entry.filename())) add(files, data_dir, entry);
  }
  return files;
}

}  // namespace lumaret
