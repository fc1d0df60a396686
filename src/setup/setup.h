#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/manifest.h"
#include "core/progress.h"
#include "portal/account.h"
#include "portal/http.h"
#include "setup/receipts.h"
#include "setup/row.h"

namespace lumaret {

// What the catalog offers for one question: the verified manifest, whose `url` is absolute
// (the portal origin followed by the signed digest-named path), and the signed envelope
// exactly as received.
using CatalogEntry = std::pair<Manifest, std::string>;

// Told the key and the prepared-copy file name of a change before that copy is written, so
// that a record of the preparation names the copy before it can exist. May throw; the change
// is then not planned and nothing is written.
using PlanNotice = std::function<void(const std::string& key, const std::string& temp)>;

// The journal of a transaction (setup/state/journal.h): only named here.
struct Journal;

// The context of one operation on an installation: the program and data directories, the
// chosen mode, channel and architecture, the release trust key, the portal client and the
// receipts of the installed packages, plus the layout arithmetic every operation shares.
//
// A `Setup` is used by one thread at a time (it has no locks of its own); it may be handed to
// another thread between operations. The managed components are "shell", "schedule" and
// "calendar", always visited in this order.
class Setup {
 public:
  // Validates the configuration in a fixed order and throws `Error` at the first violation:
  // "Неверный режим установки", "Неверный канал", "Выберите каталоги программы и данных",
  // the refusals of `no_links` for either directory, "Каталоги программы и данных должны быть
  // отдельными", "Неподдерживаемая архитектура", then the errors of `base64url_decode` or
  // "Неверный доверенный ключ релиза". After success both directories are absolute, lexically
  // normal, without a trailing separator and free of links, and neither lies within the other;
  // with a 32-byte key the receipts are loaded (never failing: a damaged file or member is
  // recorded in `receipt_failures`). Reads files only.
  Setup(Config config, const std::string& trust_key_text);

  // The path of `name` in the updater's state directory (data "runtime/lumaret-updater").
  // `name` may contain "/"; it must pass `safe_name`, else "Небезопасное имя состояния".
  std::filesystem::path state(const std::string& name) const;

  // The version pointer of "shell", "schedule" or "calendar"; else "Неизвестный компонент".
  std::filesystem::path pointer(const std::string& component) const;

  // Accepts exactly the keys a transaction may change ("data/..." or "program/..."), or
  // throws "Небезопасный путь транзакции", "Неверный путь транзакции" or "Операция не может
  // изменять пользовательские данные".
  void validate_key(const std::string& key) const;

  // The absolute path of a valid key, checked with `no_links`.
  std::filesystem::path resolve(const std::string& key) const;

  // The key of an absolute path inside one of the two directories ("Файл вне выбранной
  // установки" otherwise); the key must pass `validate_key`.
  std::string key_path(const std::filesystem::path& path) const;

  // The paths of this installation that a program is started from, the shell is handed or a
  // shortcut names: the program directory's "Lumaret.exe" (the launch, the shortcut's target)
  // and "Lumaret.lnk", and the executable each core pointer names (the application starts its
  // cores; the check runs a detected one). A pointer that cannot be read adds nothing: the
  // installed state reports it. Reads only; never throws.
  std::vector<std::filesystem::path> start_paths() const;

  // The installed state of a component from its pointer, the binaries on disk and the
  // receipts. Every trouble with the pointer is recorded in the result; throws only
  // "Неизвестный компонент" and the verification error of a stored receipt it falls back to.
  // A detected schedule core is run in its self-test (blocks up to 25 s per candidate).
  Installed installed(const std::string& component) const;

  // The envelope of the runtime package the installed shell rests on, or `runtime_baseline`.
  // Never throws for a bad receipt.
  std::string runtime_token() const;

  // Settles `arch` from the installed components ("amd64" when none reports one). Throws
  // `DiagnosticError` "component_arch_mismatch" or "selected_arch_mismatch" (with `arch`
  // unchanged), and whatever `installed` throws.
  void derive_arch();

  // Where each file of the verified manifest lives in this installation (file name -> UTF-8
  // absolute path), from the receipt or the pointer. Throws `DiagnosticError`
  // "receipt_paths_invalid", "pointer_read_failed", "core_target_mismatch",
  // "pointer_hash_mismatch" or "shell_pointer_invalid". Reads only.
  std::map<std::string, std::string> active_paths(const std::string& component,
                                                  const Manifest& manifest) const;

  // Returns when every file of the verified manifest is in place with its size and digest and
  // the pointer names this version and these files (and, for the shell, the profile binding
  // holds as required); otherwise throws the `DiagnosticError` of the first deviation, files
  // before the pointer, size before digest. Details carry file names, counts, sizes, digests
  // and filtered versions only. Reads only; hashes every file.
  void verify_active(const std::string& component, const Manifest& manifest) const;

  // True when the component is present and matches its receipt (same version, the context's
  // architecture, `verify_active` passes). Never throws.
  bool verified_installed(const std::string& component, const Installed& installed) const;

  // The running-process check and the database backup; both run on the thread that owns the
  // `Setup` and leave no handle open.
  //
  // Returns when no process but this one runs an executable inside the program or data
  // directory and none that cannot be inspected is named like the product ("lumaret...",
  // "halvarde...", "electron.exe"). Throws "Не удалось проверить запущенные процессы", "Не
  // удалось перечислить процессы", "Закройте Люмарет перед установкой обновления", "Нельзя
  // проверить процесс Люмарет; закройте приложение" or "Не удалось завершить проверку
  // процессов". A snapshot only: callers take their locks first.
  void check_processes() const;
  // Saves every database of the data directory into the new ZIP `target` (backup/backup.h),
  // holding the application's byte locks and after the process check, and returns the number
  // of database files stored. Throws "Выберите существующий каталог данных", "Сохраните ZIP вне
  // каталогов программы и данных" (both before anything is written), the lock and process
  // check errors and those of `archive_databases`. Creates at most a missing "app.lock".
  // `bytes` is told how far the archive has got.
  std::size_t backup_databases(const std::filesystem::path& target,
                               const ByteProgressFn& bytes = {}) const;

  // Returns when the profile binding "lumaret-install.json" of the program directory names
  // this data directory, or is absent and not `required`. Throws `DiagnosticError`
  // "profile_binding_missing", "profile_binding_invalid" (details of the underlying failure)
  // or "profile_binding_mismatch". Reads only.
  void verify_profile_binding(bool required) const;

  // Transactions: the journal of a transaction and its undo. All run on the thread that owns
  // the `Setup`; the caller holds the installation's locks, except `recover`, which takes them.
  //
  // Throws at the first violation, in this order: "Журнал относится к другой установке"
  // (schema, id length, mode, directories), "Неверный идентификатор транзакции", the errors of
  // `validate_key` or "Повреждён план изменений" per change, then per `created` entry the
  // errors of `validate_key` or "Повреждён журнал новых файлов". Reads nothing.
  void validate_journal(const Journal& journal) const;
  // The backup of change `number`: "transactions/<id>/backups/" and six zero-padded digits.
  std::filesystem::path backup(const Journal& journal, std::size_t number) const;
  // Plans replacing the target of `key` by the content of `source`: backs the target up (when
  // it exists), writes the prepared copy beside it and appends the change; the target is not
  // touched. Records nothing when the target already holds that content. `notice`, when set,
  // hears of the prepared copy before it is written. Throws "Дублирующийся путь транзакции",
  // "Исходный файл изменился во время резервирования", "Не удалось проверить подготовленный
  // файл", what `notice` throws or the file errors; the journal is then unchanged, while a
  // backup or prepared copy already written stays for the caller's clean-up.
  void add_change(Journal& journal, const std::string& key, const std::filesystem::path& source,
                  const PlanNotice& notice = {}) const;
  // `add_change` for content in memory, through a short-lived file in the work area that is
  // deleted again (a failure to delete it after success is reported, with the change kept).
  void add_bytes(Journal& journal, const std::string& key, const std::string& bytes,
                 const PlanNotice& notice = {}) const;
  // Adds "program/lumaret-install.json" naming this data directory when no binding exists
  // (telling `notice` of its prepared copy); nothing when a matching one does. A binding for
  // another data directory or an unreadable one throws the `DiagnosticError` of
  // `verify_profile_binding` and is never replaced.
  void stage_profile_binding(Journal& journal, const PlanNotice& notice = {}) const;
  // True when "setup-pending.json" or the previous generation's "pending.json" exists.
  bool pending() const;
  // Undoes a journal left in "setup-pending.json" under the preparation, updater, shell update
  // and application locks, after the process check, removes the directories the undo left
  // empty, what every preparation record left by a crashed transaction names (its own
  // included) and the undone transaction's work area, and deletes the journal. With no journal but
  // such records, removes what they name. On any failure the journal stays, so recovery can run
  // again. Refuses mode "diagnostics" ("Для восстановления выберите режим repair"), a lone
  // "pending.json" (touching nothing), the absence of both a journal and a record ("Не найден
  // незавершённый журнал установки") and the record and work-area errors of setup/preparation.h.
  void recover();
  // Puts every file of the plan back as it was before the transaction, last change first, then
  // deletes the `created` files; removes prepared copies that still hold the new content. A
  // file in neither of the transaction's states, or a backup that no longer matches, is a
  // conflict and stays untouched; after all else is undone, conflicts throw "Восстановление
  // неполное: чужие изменения обнаружены; журнал и резервные копии сохранены". An invalid
  // journal, or a link in any of its paths, is refused before any file changes. Repeating it
  // after success changes nothing. Never deletes the journal file, backups or work area.
  void restore_plan(const Journal& journal) const;

  // The catalog, the update check, the runtime and updater rows and the diagnostics report.
  // All run on the thread that owns the `Setup` and block on portal requests (a catalog
  // request takes at most 30 s). Trouble with one component or with the portal is recorded in
  // rows and reports; only the failures named below are thrown.
  //
  // Asks the catalog for the package of component and kind, of `version` (empty: the current
  // one) on `catalog_channel` (empty: `channel`) for `arch`, signing the request for "testing"
  // and "calendar". Returns the manifest only when its envelope verifies, expires within a
  // day, answers exactly that question and names its package by digest. Throws "В сборке нет
  // доверенного ключа; доступна только диагностика" and "Неверный канал каталога" (nothing
  // sent), the session and signing errors, the transport errors, `HttpStatusError` for a
  // status other than 200, "Портал вернул неверный JSON каталога", the envelope errors,
  // "Подписанный пакет не соответствует запросу" or "Неверная подписанная ссылка пакета".
  // Changes nothing.
  CatalogEntry fetch(const std::string& component, const std::string& kind,
                     const std::string& version, const std::string& catalog_channel) const;
  // Rebuilds `rows`: one row per component with what is installed, what the catalog offers
  // and whether the files verify. May write the schedule pointer when it adopts a detected
  // core (never in mode "diagnostics" or with a transaction pending). Throws "В сборке
  // отсутствует доверенный ключ; доступна только диагностика", then, before anything is read
  // or started, the refusal of `refuse_unstartable` for `start_paths` (setup/layout.h), and the
  // errors of `derive_arch` and `installed`; `rows` is then partly built.
  void check();
  // The account of the stored session on `channel`, with `testing_access` settled when the
  // portal confirms the same account for "testing". Never throws for expected trouble.
  AccountSummary account() const;
  // The installed components of the last check whose files did not verify. Throws "Нет
  // установленной версии для восстановления" or "Нет доверенного пакета для восстановления
  // повреждённого компонента: <component>".
  std::vector<std::string> repair_components() const;
  // The actionable components of the last check for the confirmed switch to "stable". Throws
  // "Переход на stable требует подтверждения" or "Нет доступного доверенного stable-пакета:
  // <component>".
  std::vector<std::string> stable_components() const;
  // Whether the last check, on the current channel, offers a trusted package for a core that
  // is not installed at all. Never throws.
  bool can_install_missing(const std::string& component) const;
  // The row "electron": the runtime files of the program directory against the runtime
  // token's manifest. Never throws for trouble with the files or the token. Reads only.
  Row runtime_status() const;
  // Sets `runtime_baseline` to the catalog's runtime envelope when the installation has no
  // runtime token and its "version" file matches that package's. Never throws for trouble
  // with the portal or the files.
  void discover_runtime_baseline();
  // The row "updater": this updater's version against the catalog's updater package.
  // Changes `arch` for its request and restores it on every path. Never throws for trouble
  // with the portal.
  Row tool_status();
  // The anonymised diagnostics report (schema 3): no token, key, envelope, account data,
  // user or machine name, or path. With `include_portal` it runs `check` and adds "releases".
  // Throws only what escapes `installed`, or an exception that is not a std::exception.
  nlohmann::json diagnose(bool include_portal);

  // The apply transaction. Runs on the thread that owns the `Setup`, after `check` filled
  // `rows`; `progress` (may be empty) is called on that thread with the progress lines, and
  // `bytes` (may be empty) with how far each package's download and extraction have got.
  //
  // Installs, updates or repairs the requested components of the last check as one journaled
  // transaction under the locks "prepare.lock", "updater.lock", the shell update's lock and the
  // application's byte locks (taken in this order, never waited for): downloads and verifies
  // every package, stages new version directories and prepared copies, writes the journal to
  // "setup-pending.json", moves the copies over their targets, verifies the new installation
  // and renames the journal to "setup-last.json". A record of the preparation names what it
  // makes before it makes it; under all locks the transaction first removes what the records
  // of crashed transactions name, and after success only its own work area stays. A clean
  // installation accepts directories that hold only what a crashed clean installation left.
  // Returns without writing anything when no requested row needs work. Every refusal of the request
  // (mode, pending journal, component list, rows, disk space, write access, and
  // `refuse_unstartable` of a path the transaction would start a program from or leave for one
  // to start from) is thrown before anything is written. Any later failure is rethrown after the
  // rollback: the active installation and `receipts` are as before the call, the work area is gone,
  // and a failed clean installation leaves no empty lock file or state directory. Only when the
  // rollback after the commit fails does it throw "Восстановление неполное; журнал сохранён.
  // Нажмите «Починить».", keeping the journal and the work area for `recover`. Blocks on downloads
  // and core self-tests.
  void apply(const std::vector<std::string>& components, bool confirm_upgrade,
             const std::function<void(const std::string&)>& progress,
             const ByteProgressFn& bytes = {});
  // `apply` of one core that the last check offers for installation alone
  // (`can_install_missing`), on the testing channel only for an account the portal confirms
  // with testing access. Throws "Компонент не доступен для отдельной установки" or "Нет доступа
  // к тестовому каналу" before anything is written.
  void install_missing(const std::string& component,
                       const std::function<void(const std::string&)>& progress,
                       const ByteProgressFn& bytes = {});

  // The fields, in order. Both directories and the other `Config` fields are moved in.
  std::filesystem::path install_dir;
  std::filesystem::path data_dir;
  std::string mode;
  std::string channel;
  std::string arch;
  bool switch_stable = false;
  std::vector<unsigned char> trust_key_bytes;  // 32 bytes, or empty without a key
  Http portal;                                 // bound to the portal origin of the build
  std::string runtime_baseline;                // runtime token found in the installation
  std::vector<Row> rows;                       // rows of the last update check
  std::map<std::string, Receipt> receipts;     // receipts that passed every check
  std::map<std::string, nlohmann::json> receipt_failures;  // failure record per component
  // Status lines of what an operation set aside and went on without (`apply` and `recover`
  // add one per record of a crashed preparation that they could not trust); the job that ran
  // the operation shows them with its result.
  std::vector<std::string> notices;

 private:
  void load_receipts();
  void read_pointer(const std::string& component, Installed& result) const;
  void detect_schedule_core(Installed& result) const;
};

}  // namespace lumaret
