#include <memory>
#include <optional>

#include "backup/backup.h"
#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/locks.h"
#include "setup/setup.h"

namespace lumaret {

namespace fs = std::filesystem;

std::size_t Setup::backup_databases(const fs::path& target, const ByteProgressFn& bytes) const {
  if (data_dir.empty() || !plain_directory(data_dir)) {
    throw Error("Выберите существующий каталог данных");
  }
  no_links(data_dir);
  no_links(target);
  if (within_on_disk(install_dir, target) || within_on_disk(data_dir, target)) {
    throw Error("Сохраните ZIP вне каталогов программы и данных");
  }
  const Lock application(data_dir / "app.lock", true);
  std::optional<Lock> calendar;
  if (plain_directory(data_dir / "calendar"))
    calendar.emplace(data_dir / "calendar" / "app.lock", true);
  check_processes();
  return archive_databases(data_dir, target, {}, bytes);
}

}  // namespace lumaret
