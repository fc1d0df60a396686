#include <string_view>

#include "backup/backup.h"
#include "core/files.h"
#include "core/text.h"
#include "setup/layout.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

// The name without `suffix` when it ends with it; unchanged otherwise.
std::string_view without(std::string_view name, std::string_view suffix) {
  if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return name;
}

bool database_name(std::string_view name) {
  name = without(without(without(name, "-wal"), "-shm"), "-journal");
  return name.ends_with(".sqlite") || name.ends_with(".sqlite3") || name.ends_with(".db");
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
  no_links(dir);
  if (!fs::exists(fs::symlink_status(dir))) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (fs::is_directory(entry.symlink_status())) continue;
    no_links(entry.path());
    add(files, data_dir, entry.path());
  }
}

// A top-level name as UTF-8; a name that is not valid UTF-8 is no database name.
bool top_level_member(const fs::path& file_name) {
  try {
    return backup_path(path_utf8(file_name));
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

bool backup_path(const std::string& name) {
  if (!safe_name(name)) return false;
  const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
  if (last == "app.lock" || last.ends_with(".lock")) return false;
  if (name.starts_with("bases/") || name.starts_with("calendar/")) return true;
  if (name.find('/') != std::string::npos) return false;
  return database_name(name) || name == "project.json";
}

BackupInventory inventory(const fs::path& data_dir) {
  BackupInventory files;
  for (const char* tree : {"bases", "calendar"}) add_tree(files, data_dir, data_dir / tree);
  for (const fs::directory_entry& entry : fs::directory_iterator(data_dir)) {
    if (top_level_member(entry.path().filename())) add(files, data_dir, entry.path());
  }
  return files;
}

}  // namespace lumaret
