#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "setup/layout.h"
#include "setup/setup.h"
#include "setup/state/journal.h"
#include "setup/state/preparation.h"
#include "setup/transactions/transaction.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPointerLimit = 16777216;

bool managed(const std::string& component) {
  for (const char* name : kManagedComponents) {
    if (component == name) return true;
  }
  return false;
}

std::set<std::string> requested_components(const std::vector<std::string>& components) {
  std::set<std::string> requested;
  for (const std::string& component : components) {
    if (!managed(component) || !requested.insert(component).second) {
      throw Error("Неверный список компонентов");
    }
  }
  return requested;
}

bool confirmed_switch_to_stable(const Setup& setup) {
  return setup.switch_stable && setup.mode == "update" && setup.channel == "stable";
}

// Whether the row takes part; throws when the request may not act on it.
bool judge_row(const Setup& setup, const Row& row, bool confirm_upgrade) {
  if (row.signed_manifest.empty()) throw Error("Нет доверенного пакета для компонента");
  if (row.status == "upgrade_required" && !confirm_upgrade) {
    throw Error("Подтвердите повышение версии при восстановлении");
  }
  if (setup.mode == "update") {
    if (row.status == "damaged" && !(setup.channel == "stable" && setup.switch_stable)) {
      throw Error("Для повреждённой установки выберите Восстановить");
    }
    if (row.status == "up_to_date") return false;
  }
  if (row.installed_version.empty() ||
      compare_version(row.available_version, row.installed_version) >= 0) {
    return true;
  }
  if (confirmed_switch_to_stable(setup)) return true;
  throw Error("Понижение версии разрешено только при подтверждённом переходе на stable");
}

std::vector<Row> select_rows(const Setup& setup, std::set<std::string> requested,
                             bool confirm_upgrade) {
  std::vector<Row> selection;
  for (const Row& row : setup.rows) {
    if (requested.empty()) break;
    if (requested.erase(row.component) == 0) continue;
    if (judge_row(setup, row, confirm_upgrade)) selection.push_back(row);
  }
  if (!requested.empty()) throw Error("Не все компоненты прошли проверку");
  return selection;
}

// Room for the download, the extraction, the new copies and the backups of every package, on
// each of the two volumes; and write access to both directories.
void check_room(const Setup& setup, const std::vector<Row>& selection) {
  std::uint64_t needed = 0;
  for (const Row& row : selection) {
    const Manifest& manifest = row.manifest;
    if (setup.mode == "repair" && row.component == "shell" && manifest.kind == "shell-payload" &&
        setup.runtime_status().integrity == "failed") {
      throw Error("Electron повреждён: требуется полный пакет оболочки");
    }
    std::uint64_t files = 0;
    for (const auto& entry : manifest.files) files += entry.second.size;
    needed += manifest.size + 3 * files;
  }
  if (volume_free(setup.install_dir) < needed || volume_free(setup.data_dir) < needed) {
    throw Error("Недостаточно свободного места для резервных копий и обновления");
  }
  if (directory_access(setup.install_dir) == "denied" ||
      directory_access(setup.data_dir) == "denied") {
    throw Error("Нет прав записи в выбранные каталоги");
  }
}

// The paths of `Setup::start_paths` once this transaction has run, and those it starts on its
// way: where each selected core is installed and where its self-test starts it in the work
// area, and every executable a runtime package puts into the program directory.
std::vector<fs::path> transaction_start_paths(const Setup& setup, const Transaction& transaction) {
  std::vector<fs::path> paths = setup.start_paths();
  for (const Row& row : transaction.selection) {
    const Manifest& manifest = row.manifest;
    if (row.component != "shell") {
      const fs::path core = p8(core_name(row.component, manifest.arch));
      paths.push_back(extraction_directory(transaction.work_area, row.component) / core);
      paths.push_back(
          core_version_directory(setup, row.component, manifest.version, transaction.journal.id) /
          core);
    } else if (manifest.kind == "shell-runtime") {
      for (const auto& entry : manifest.files) {
        if (lower(entry.first).ends_with(".exe")) {
          paths.push_back(setup.install_dir / p8(entry.first));
        }
      }
    }
  }
  return paths;
}

// The five locks of the lock table, taken in its order and released in the reverse order.
struct Locks {
  std::optional<Lock> prepare;      // 1: "prepare.lock", for the whole transaction
  std::optional<Lock> updater;      // 2: "updater.lock"
  std::optional<Lock> shell;        // 3: the shell update's lock
  std::optional<Lock> application;  // 4: the application's "app.lock"
  std::optional<Lock> calendar;     // 5: its calendar module's "app.lock"

  void release_exclusive() {
    calendar.reset();
    application.reset();
    shell.reset();
    updater.reset();
  }
  void release_all() {
    release_exclusive();
    prepare.reset();
  }
};

fs::path shell_update_lock(const Setup& setup) {
  return setup.install_dir / "resources" / "app" / ".lumaret-shell-update.lock";
}

void take_exclusive_locks(const Setup& setup, Locks& locks) {
  locks.updater.emplace(setup.state("updater.lock"), false);
  locks.shell.emplace(shell_update_lock(setup), false);
  locks.application.emplace(setup.data_dir / "app.lock", true);
  if (plain_directory(setup.data_dir / "calendar")) {
    locks.calendar.emplace(setup.data_dir / "calendar" / "app.lock", true);
  }
}

// A clean installation starts from directories that hold nothing but what this transaction
// itself has made so far: its locks, its record and its work area. Records of crashed
// transactions that could not be trusted lie set aside there too.
void check_clean_directories(const Setup& setup, const Journal& journal) {
  const std::string transactions = "runtime/lumaret-updater/transactions";
  const std::string work_area = transactions + "/" + journal.id;
  check_clean_tree(setup.install_dir,
                   {"resources", "resources/app", "resources/app/.lumaret-shell-update.lock"}, "");
  std::set<std::string> allowed = {"runtime",
                                   "runtime/lumaret-updater",
                                   transactions,
                                   "runtime/lumaret-updater/prepare.lock",
                                   "runtime/lumaret-updater/updater.lock",
                                   "app.lock",
                                   work_area + ".json"};
  for (const std::string& name : set_aside_records(setup))
    allowed.insert(transactions + "/" + name);
  check_clean_tree(setup.data_dir, allowed, work_area);
}

// The version pointers must be exactly as the check saw them.
void check_pointers(const Setup& setup, const std::vector<Row>& selection) {
  for (const Row& row : selection) {
    const fs::path pointer = setup.pointer(row.component);
    if (exists_regular(pointer) == row.pointer_bytes.empty()) {
      throw Error("Состояние указателя изменилось после проверки");
    }
    if (!row.pointer_bytes.empty() && read_file(pointer, kPointerLimit) != row.pointer_bytes) {
      throw Error("Указатель версии изменился после проверки");
    }
  }
}

// Moves every prepared copy over its target, each only while both are still what the journal
// says. `touched` turns true before the first move is tried: until then no target has changed.
void commit(const Setup& setup, const Journal& journal, bool& touched) {
  for (const Change& change : journal.changes) {
    const fs::path target = setup.resolve(change.key);
    if (current_digest(target) != change.before) throw Error("Целевой файл изменился");
    const fs::path prepared = target.parent_path() / p8(change.temp);
    if (current_digest(prepared) != change.after) throw Error("Подготовленный файл изменился");
    touched = true;
    replace_file(prepared, target, key_role(change.key));
  }
}

// An empty lock file is removed only when nobody holds it: the probe takes the lock in the
// file's own mode first. (Deleting a lock file that someone else holds would quietly split the
// lock between two files: the holder's and the next opener's new one.)
void remove_unheld_lock(const fs::path& path, bool byte_lock) {
  try {
    if (!exists_regular(path)) return;
    const std::optional<platform::FileIdentity> file = platform::identity(path);
    if (!file || file->size != 0) return;
    const Lock probe(path, byte_lock);
    delete_file(path);
  } catch (const std::exception&) {
  }
}

// After a failure: what the preparation record names goes (the work area, prepared copies and
// staged files that the rollback left, the directories left empty), then the record; a failed
// clean installation also takes its empty lock files and state directories back.
void clean_up(const Setup& setup, const Transaction& transaction) {
  try {
    clear_preparation(setup, transaction.preparation, transaction.journal);
    if (setup.mode != "install") return;
    remove_unheld_lock(setup.state("prepare.lock"), false);
    remove_unheld_lock(setup.state("updater.lock"), false);
    remove_unheld_lock(setup.data_dir / "app.lock", true);
    remove_unheld_lock(shell_update_lock(setup), false);
    prune_empty(setup.state("transactions"), setup.data_dir);
    prune_empty(setup.data_dir / "runtime" / "lumaret-updater", setup.data_dir);
    prune_empty(setup.install_dir / "resources" / "app", setup.install_dir);
  } catch (const std::exception&) {
  }
}

// Whether "setup-pending.json" is there. Only asked while this transaction holds the updater
// lock after it found no journal, so a file there is its own (also one whose write reported a
// failure after the file was already in place). When the question cannot be answered, the
// journal counts as written: the rollback then runs from it and, should that fail, keeps it.
bool journal_on_disk(const Setup& setup) {
  try {
    return exists_regular(setup.state("setup-pending.json"));
  } catch (const std::exception&) {
    return true;
  }
}

// The downloads and extractions of the work area; what cannot be removed stays.
void remove_downloads(const Transaction& transaction) {
  for (const Row& row : transaction.selection) {
    std::error_code ignored;
    fs::remove(transaction.work_area / p8(row.component + ".zip"), ignored);
    platform::remove_tree(extraction_directory(transaction.work_area, row.component));
  }
}

// Only the work area of the last transaction stays after it has finished; one that cannot be
// removed stays too.
void remove_older_work_areas(const Setup& setup, const std::string& own_id) {
  try {
    for (const fs::path& work_area : older_work_areas(setup, own_id)) {
      platform::remove_tree(work_area);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

void prune_plan(const Setup& setup, const Journal& journal) {
  std::vector<std::string> keys;
  for (const Change& change : journal.changes) keys.push_back(change.key);
  for (const auto& entry : journal.created) keys.push_back(entry.first);
  for (const std::string& key : keys) {
    const fs::path& bound = key.starts_with("data/") ? setup.data_dir : setup.install_dir;
    prune_empty(setup.resolve(key).parent_path(), bound);
  }
}

void Setup::apply(const std::vector<std::string>& components, bool confirm_upgrade,
                  const std::function<void(const std::string&)>& progress,
                  const ByteProgressFn& bytes) {
  // Stage 1: checks and selection; nothing is written.
  if (mode == "diagnostics") throw Error("Диагностика не меняет файлы");
  if (pending()) throw Error("Обнаружен незавершённый журнал; сначала восстановите установку");
  if (mode == "install" && !only_crashed_installation(*this)) {
    throw Error("Для чистой установки выберите пустые каталоги");
  }
  const std::set<std::string> requested = requested_components(components);
  if (mode == "install" && (!requested.contains("shell") || !requested.contains("schedule"))) {
    throw Error("Полная установка требует оболочку и Расписание");
  }
  Transaction transaction;
  transaction.selection = select_rows(*this, requested, confirm_upgrade);
  if (transaction.selection.empty()) return;
  check_room(*this, transaction.selection);

  // Stage 2: preparation; the active installation stays untouched.
  Journal& journal = transaction.journal;
  journal.schema = 1;
  journal.mode = mode;
  journal.id = random_hex(16);
  journal.install_dir = path_utf8(install_dir);
  journal.data_dir = path_utf8(data_dir);
  transaction.work_area = state("transactions/" + journal.id);
  transaction.preparation = {journal.id, mode, {}, {}};
  refuse_unstartable(transaction_start_paths(*this, transaction));
  const fs::path pending_file = state("setup-pending.json");
  const std::map<std::string, Receipt> previous_receipts = receipts;
  Locks locks;
  bool journal_attempted = false;
  bool targets_touched = false;
  try {
    write_preparation(*this, transaction.preparation);
    ensure_dir(transaction.work_area);
    locks.prepare.emplace(state("prepare.lock"), false);
    for (const Row& row : transaction.selection) {
      transaction.prepared[row.component] =
          download_package(*this, row, transaction.work_area, progress, bytes);
    }
    send_progress(progress, "Ожидание закрытия Люмарет…");
    take_exclusive_locks(*this, locks);
    check_processes();
    if (pending()) throw Error("Другая операция уже создала журнал");
    // Every other record is of a transaction that died: this one holds every lock.
    const CrashedPreparations crashed = clear_crashed_preparations(*this, journal.id);
    notices.insert(notices.end(), crashed.notices.begin(), crashed.notices.end());
    older_work_areas(*this, journal.id);  // refuses one that holds a link before any staging
    if (mode == "install") check_clean_directories(*this, journal);
    if (exists_regular(install_dir / "resources" / "app" / ".lumaret-shell-update")) {
      throw Error("Сначала завершите встроенное обновление оболочки");
    }
    check_pointers(*this, transaction.selection);
    stage_components(*this, transaction);

    // Stage 3: commit.
    validate_journal(journal);
    journal_attempted = true;
    write_atomic(pending_file, to_json(journal).dump());
    send_progress(progress, "Установка выбранных компонентов…");
    commit(*this, journal, targets_touched);

    // Stage 4: verification and hand-over of the journal.
    receipts = transaction.new_receipts;
    for (const Row& row : transaction.selection) verify_active(row.component, row.manifest);
    // The downloads and the record go while the journal is still pending: a crash before the
    // hand-over then leaves the journal to recover from, one after it nothing to remove.
    remove_downloads(transaction);
    delete_file(preparation_file(*this, journal.id));
    try {
      replace_file(pending_file, state("setup-last.json"), "журнал транзакции");
    } catch (const ReplacedUnflushed&) {
      // The journal is no longer pending: the transaction stands complete. Only a crash before
      // the directory reaches the disk could bring the pending journal back, and recovery then
      // undoes the transaction as a whole.
    }
  } catch (...) {
    // The receipts in memory describe the files on disk again, whatever failed.
    receipts = previous_receipts;
    const std::exception_ptr failure = std::current_exception();
    if (journal_attempted && journal_on_disk(*this)) {
      // Before the first move every target is as it was: the journal has nothing to undo there,
      // and what was staged goes below without reading any target.
      try {
        if (targets_touched) restore_plan(journal);
        delete_file(pending_file);
      } catch (...) {
        locks.release_all();
        throw Error("Восстановление неполное; журнал сохранён. Нажмите «Починить».");
      }
    }
    try {
      if (targets_touched) {
        restore_plan(journal);
      } else {
        discard_plan(*this, journal);
      }
    } catch (...) {
    }
    locks.release_all();
    clean_up(*this, transaction);
    std::rethrow_exception(failure);
  }
  send_progress(progress, "Готово. Все выбранные компоненты проверены.");
  locks.release_exclusive();
  remove_older_work_areas(*this, journal.id);
  locks.prepare.reset();
}

void Setup::install_missing(const std::string& component,
                            const std::function<void(const std::string&)>& progress,
                            const ByteProgressFn& bytes) {
  if (!can_install_missing(component)) {
    throw Error("Компонент не доступен для отдельной установки");
  }
  if (channel == "testing") {
    const AccountSummary summary = account();
    if (summary.verification != "server_verified" || summary.testing_access != "allowed") {
      throw Error("Нет доступа к тестовому каналу");
    }
  }
  apply({component}, false, progress, bytes);
}

}  // namespace lumaret
