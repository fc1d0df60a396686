#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "setup/state/journal.h"

namespace lumaret {

class Setup;

// A prepared copy a transaction is about to write: the key of its target and the copy's file
// name beside the target.
struct PreparedCopy {
  std::string key;
  std::string temp;
};

// The record of a transaction in preparation, the state file "transactions/<id>.json". It is
// written before the transaction's first file and rewritten before each fresh version
// directory and each prepared copy, so that it names everything the preparation may have made
// outside its work area "transactions/<id>" (for a clean installation also its lock files and
// the state directories, which the layout names anyway). It goes once the transaction has
// finished or has been rolled back; one that a crash left behind lets the next operation under
// the installation's locks remove exactly what it names.
struct Preparation {
  std::string id;                        // the transaction id, 32 lowercase hexadecimal digits
  std::string mode;                      // "install", "update" or "repair"
  std::vector<std::string> directories;  // keys of the fresh version directories
  std::vector<PreparedCopy> prepared;
};

// All functions run on the thread that owns the `Setup`. Failures throw `Error`.

// The record's state file "transactions/<id>.json".
std::filesystem::path preparation_file(const Setup& setup, const std::string& id);

// Whether "transactions/" holds any record (readable or not). Reads only.
bool has_preparation_records(const Setup& setup);

// Writes the record atomically (creating the state directories it needs). After a failure the
// previous record, if any, is unchanged.
void write_preparation(const Setup& setup, const Preparation& preparation);

// Removes what the record names and then the record itself: every prepared copy it names
// (except those of the changes of `judged`, a journal whose undo has already decided about
// them), the files the staging writes into each fresh version directory (the shell's start
// files, a core), its work area (after checking that nothing in it is a link), and the
// directories this left empty up to the program or data directory (`prune_empty`, which passes
// over a fresh directory that a crash kept from being made). Anything else stays, and
// with it the directories that hold it. Throws "В рабочей области транзакции есть ссылки; она
// сохранена" (before anything is removed) and the file errors; the record then stays, so a later
// run repeats the removal. The caller holds the installation's locks and no journal is pending.
void clear_preparation(const Setup& setup, const Preparation& preparation,
                       const Journal& judged = {});

// What `clear_crashed_preparations` found: whether there was any record, and a status line per
// record it set aside.
struct CrashedPreparations {
  bool found = false;
  std::vector<std::string> notices;
};

// Clears every record in "transactions/" but the one of `own_id` (empty: all of them), with
// `judged` as for `clear_preparation`, and removes the temporary files ".lumaret-tmp-" that an
// interrupted write of a record or journal left in "transactions/" or in the state directory.
// Only for a caller that holds all the installation's locks, "prepare.lock" included, while no
// journal is pending (or the pending one is `judged`): every other record then belongs to a
// transaction that died. A record that is not provably such a transaction's own is set aside
// instead, renamed to "<name>.set-aside-<16 hex>" beside it, and nothing it names is removed:
// one that does not read or validate (another installation, an id that is not its name, a
// directory that is not a fresh version directory of its id, a key or copy name that is not
// sound), one whose id is that of a journal, and one that names a directory holding a file
// that a version pointer, a receipt or a journal (other than `judged`) names. Each set-aside
// record gives the notice "Запись прерванной подготовки повреждена или относится к другой
// установке; она отложена: " + its new name. Throws error_code of "Не удалось отложить запись
// прерванной подготовки" and the errors of `clear_preparation`; the record then stays.
CrashedPreparations clear_crashed_preparations(const Setup& setup, const std::string& own_id,
                                               const Journal& judged = {});

// The names of the records set aside in "transactions/", for the diagnostics. Never throws.
std::vector<std::string> set_aside_records(const Setup& setup);

// The 16 lowercase hexadecimal digits that end the name of every core version directory the
// transaction `id` makes ("setup-<version>-<digits>"): the first digits of the SHA-256 of the
// id, so a record can only ever name the core directories of its own transaction.
std::string core_directory_suffix(const std::string& id);

// The fresh version directories that the trusted records name, for the installed-state
// detection: a core staged there is not installed. Never throws; a record that
// `clear_crashed_preparations` would set aside names nothing here.
std::vector<std::filesystem::path> staged_directories(const Setup& setup);

// Whether both directories hold nothing but what a clean installation of this updater makes
// before its journal exists: the directories "resources", "resources/app", "runtime",
// "runtime/lumaret-updater" and its "transactions", the lock files of the installation, the
// temporary files of an interrupted record or journal write, and what each record of a clean
// installation names (the record, its work area, its fresh version directories, its prepared
// copies and the directories above them), and the records that `clear_crashed_preparations`
// sets aside or has set aside. Reads only; throws the refusals of `no_links`.
bool only_crashed_installation(const Setup& setup);

// Removes the work area "transactions/<id>" whole, after checking that nothing in it is a link
// ("В рабочей области транзакции есть ссылки; она сохранена", nothing removed), without leaving
// its file system (`platform::remove_tree`). A missing one is nothing to do; a failure throws
// error_code of "Не удалось удалить рабочую область транзакции", with what could not be removed
// left in place.
void remove_work_area(const Setup& setup, const std::string& id);

// The work areas "transactions/<32 hex>" other than that of `own_id`. Throws "В рабочей
// области транзакции есть ссылки; она сохранена" when one holds a link. Reads only.
std::vector<std::filesystem::path> older_work_areas(const Setup& setup, const std::string& own_id);

}  // namespace lumaret
