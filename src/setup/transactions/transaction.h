#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/receipts.h"
#include "setup/row.h"
#include "setup/state/journal.h"
#include "setup/state/preparation.h"

namespace lumaret {

class Setup;

// The stages of one apply transaction (`Setup::apply`) share this state. It lives on the
// worker thread of the job for the duration of the call.
struct Transaction {
  std::vector<Row> selection;       // the rows chosen, in the order of the update check
  Journal journal;                  // built during preparation
  std::filesystem::path work_area;  // "transactions/<journal id>"
  std::map<std::string, std::filesystem::path> prepared;  // component -> extraction directory
  std::map<std::string, Receipt> new_receipts;            // what "receipts.json" will hold
  // What the preparation may have made, written to its record before it is made, so that a
  // failure, or the next operation after a crash, removes exactly that.
  Preparation preparation;
};

// A progress line for the window; may be empty.
using ProgressFn = std::function<void(const std::string&)>;

// Sends `text` when `progress` is set.
void send_progress(const ProgressFn& progress, const std::string& text);

// Downloads the row's package into the work area ("<component>.zip"), verifies its envelope
// again (expiry included) against the checked row, extracts it into "<component>" of the work
// area against the manifest and runs the component's checks: the shell's "package.json" (and
// "lumaretSetupSchema" 1 for a clean installation), the PE architecture of a runtime's
// executables, a core's self-test against the signed version and architecture. Returns the
// extraction directory. Sends "Загрузка: <component>" before and "Проверка: <component>" after
// the download, and tells `bytes` how far the download and then the extraction have got.
// Throws "План обновления изменился", "Неверный пакет оболочки", "Пакет не
// поддерживает выбор каталога данных" and the errors of the envelope, session, signing,
// download, extraction and executable checks; what it wrote stays in the work area. Touches
// nothing outside the work area.
std::filesystem::path download_package(const Setup& setup, const Row& row,
                                       const std::filesystem::path& work_area,
                                       const ProgressFn& progress,
                                       const ByteProgressFn& bytes = {});

// Where `download_package` extracts the package of `component` in the work area.
std::filesystem::path extraction_directory(const std::filesystem::path& work_area,
                                           const std::string& component);

// The fresh version directory that the transaction `journal_id` stages the core `component`
// ("schedule" or "calendar") of `version` in: "setup-<version>-<core_directory_suffix>" in the
// core's versions directory of the data directory.
std::filesystem::path core_version_directory(const Setup& setup, const std::string& component,
                                             const std::string& version,
                                             const std::string& journal_id);

// Stages every prepared component without touching an active file: the profile binding, the
// fresh version directories (recorded in the journal's `created`), the replaced files as
// prepared copies in the change plan (runtime files, the shell's "package.json", the core
// pointers with their "previous" members), the shortcut for a clean installation or a repair
// of the shell, the check of every prepared file against its manifest, and the new receipts
// file. Names every fresh version directory and prepared copy in the preparation record before
// making it. Fills `new_receipts`. Throws the staging errors ("Небезопасная версия оболочки",
// "Каталог версии уже занят", "Изменён файл оболочки", "Копия ядра не прошла проверку", the
// shortcut errors, "Подготовленные файлы изменились") and those of the journal and file
// operations; what was recorded in the journal is undone by the caller's failure path.
void stage_components(const Setup& setup, Transaction& transaction);

// Undoes a plan whose commit stopped before its first move, so every target is as it was and
// none is read: removes each prepared copy and each created file that still holds the content
// the plan gave it; one with other content stays. Throws the errors of `Setup::validate_journal`
// and of the file operations, stopping there.
void discard_plan(const Setup& setup, const Journal& journal);

// `prune_empty` from the directory of every file the journal plans or creates, bounded by the
// directory of the key's root. Throws only the refusals of `no_links` and `Setup::resolve`.
void prune_plan(const Setup& setup, const Journal& journal);

}  // namespace lumaret
