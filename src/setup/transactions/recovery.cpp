#include <optional>

#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "platform/files.h"
#include "setup/layout.h"
#include "setup/setup.h"
#include "setup/state/journal.h"
#include "setup/state/preparation.h"
#include "setup/transactions/transaction.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

enum class Undo { nothing, restore, remove, conflict };

// What undoing one change means, judged only from the target's current digest (empty when it
// is missing): a target in neither of the transaction's two states was changed by someone else.
Undo decide(const std::string& current, const Change& change) {
  if (current.empty()) return change.before.empty() ? Undo::nothing : Undo::restore;
  if (current == change.before) return Undo::nothing;
  if (current == change.after) return change.before.empty() ? Undo::remove : Undo::restore;
  return Undo::conflict;
}

// Puts the backup's content in place through a ".lumaret-restore-" copy beside the target, so
// the target holds either its current or the restored content at every moment. The copy
// carries the random digits of the change's prepared copy, so a copy that a crash left behind
// is known as this change's own and is removed before the change is restored again; a copy
// left by a failure is removed at once.
void restore_from(const fs::path& saved, const fs::path& target, const Change& change) {
  const std::string digits = change.temp.substr(std::string_view(".lumaret-setup-new-").size());
  const fs::path restored = target.parent_path() / p8(".lumaret-restore-" + digits);
  if (exists_regular(restored)) delete_file(restored);
  try {
    copy_checked(saved, restored);
    replace_file(restored, target);
  } catch (...) {
    platform::remove_file(restored);
    throw;
  }
}

// Deletes `path` only when it still holds `digest`; a missing file is nothing to do. Returns
// false for a file with other content, which stays.
bool remove_if_holds(const fs::path& path, const std::string& digest) {
  const std::string current = current_digest(path);
  if (current.empty()) return true;
  if (current != digest) return false;
  delete_file(path);
  return true;
}

}  // namespace

void Setup::recover() {
  if (mode == "diagnostics") throw Error("Для восстановления выберите режим repair");
  const fs::path journal_file = state("setup-pending.json");
  const bool journal = exists_regular(journal_file);
  if (!journal) {
    if (exists_regular(state("pending.json"))) {
      throw Error(
          "Найден журнал предыдущей версии updater (pending.json); восстановите установку той "
          "версией updater, которая его создала");
    }
    if (!has_preparation_records(*this)) throw Error("Не найден незавершённый журнал установки");
  }
  // The preparation lock as well: with it no other updater prepares, so every record left in
  // "transactions/" is of a transaction that died.
  const Lock prepare(state("prepare.lock"), false);
  const Lock updater(state("updater.lock"), false);
  const Lock shell(install_dir / "resources" / "app" / ".lumaret-shell-update.lock", false);
  const Lock application(data_dir / "app.lock", true);
  std::optional<Lock> calendar;
  if (plain_directory(data_dir / "calendar"))
    calendar.emplace(data_dir / "calendar" / "app.lock", true);
  check_processes();
  Journal left;
  if (journal) {
    left = parse_journal(parse_file(journal_file));
    restore_plan(left);
    prune_plan(*this, left);
  }
  // What the transactions left besides their plans goes before the journal does, so that a
  // crash meanwhile leaves the journal for the next recovery. An undone transaction's work
  // area has served its purpose.
  const CrashedPreparations crashed = clear_crashed_preparations(*this, "", left);
  notices.insert(notices.end(), crashed.notices.begin(), crashed.notices.end());
  if (!journal) return;
  remove_work_area(*this, left.id);
  delete_file(journal_file);
}

void discard_plan(const Setup& setup, const Journal& journal) {
  setup.validate_journal(journal);
  for (std::size_t number = journal.changes.size(); number-- > 0;) {
    const Change& change = journal.changes[number];
    remove_if_holds(setup.resolve(change.key).parent_path() / p8(change.temp), change.after);
  }
  for (const auto& [key, digest] : journal.created) remove_if_holds(setup.resolve(key), digest);
}

void Setup::restore_plan(const Journal& journal) const {
  validate_journal(journal);
  // Every path is resolved (and so checked for links) before the first file changes.
  for (const Change& change : journal.changes) resolve(change.key);
  for (const auto& entry : journal.created) resolve(entry.first);

  std::size_t conflicts = 0;
  for (std::size_t number = journal.changes.size(); number-- > 0;) {
    const Change& change = journal.changes[number];
    const fs::path target = resolve(change.key);
    Undo undo = decide(current_digest(target), change);
    if (undo == Undo::restore) {
      const fs::path saved = backup(journal, number);
      if (file_digest(saved) == change.before) {
        restore_from(saved, target, change);
      } else {
        undo = Undo::conflict;
      }
    }
    if (undo == Undo::remove) delete_file(target);
    if (undo == Undo::conflict) {
      ++conflicts;
      continue;
    }
    remove_if_holds(target.parent_path() / p8(change.temp), change.after);
  }
  for (const auto& [key, digest] : journal.created) {
    if (!remove_if_holds(resolve(key), digest)) ++conflicts;
  }
  if (conflicts != 0) {
    throw Error(
        "Восстановление неполное: чужие изменения обнаружены; журнал и резервные копии сохранены");
  }
}

}  // namespace lumaret
