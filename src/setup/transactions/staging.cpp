#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/manifest.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/files.h"
#include "platform/shell_link.h"
#include "setup/layout.h"
#include "setup/receipts.h"
#include "setup/setup.h"
#include "setup/state/calendar_rollback.h"
#include "setup/state/preparation.h"
#include "setup/transactions/transaction.h"

namespace lumaret {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kHashLimit = 2147483648;

bool matches(const std::pair<std::string, std::uint64_t>& hash, const FileInfo& entry) {
  return hash.first == entry.sha256 && hash.second == entry.size;
}

// Names each prepared copy in the preparation record before the copy (or the directory it
// lies in) is made.
PlanNotice noting(const Setup& setup, Transaction& transaction) {
  return [&setup, &transaction](const std::string& key, const std::string& temp) {
    transaction.preparation.prepared.push_back({key, temp});
    write_preparation(setup, transaction.preparation);
  };
}

void plan_file(const Setup& setup, Transaction& transaction, const std::string& key,
               const fs::path& source) {
  setup.add_change(transaction.journal, key, source, noting(setup, transaction));
}

void plan_bytes(const Setup& setup, Transaction& transaction, const std::string& key,
                const std::string& bytes) {
  setup.add_bytes(transaction.journal, key, bytes, noting(setup, transaction));
}

// Names a fresh version directory in the preparation record, then creates it (and the
// versions directory above it).
void make_version_directory(const Setup& setup, Transaction& transaction,
                            const fs::path& directory) {
  transaction.preparation.directories.push_back(setup.key_path(directory));
  write_preparation(setup, transaction.preparation);
  ensure_dir(directory);
}

// The shell: its start-up files in a fresh version directory named after the version and the
// transaction, a runtime package's other files over their targets, and the pointer naming the
// new "main.js".
void stage_shell(const Setup& setup, Transaction& transaction, const Manifest& manifest,
                 const fs::path& extracted, Receipt& receipt) {
  const bool runtime = manifest.kind == "shell-runtime";
  const std::string prefix = runtime ? "resources/app/" : "";
  const fs::path source = runtime ? extracted / "resources" / "app" : extracted;
  const fs::path versions = setup.install_dir / "resources" / "app" / "shell-versions";
  const std::string name = manifest.version + "-setup." + transaction.journal.id;
  if (!safe_name(name)) throw Error("Небезопасная версия оболочки");
  const fs::path version_dir = versions / p8(name);
  no_links(version_dir);
  if (platform::attributes(version_dir)) throw Error("Каталог версии уже занят");
  make_version_directory(setup, transaction, version_dir);

  for (const char* file : kShellStartFiles) {
    const fs::path copy = version_dir / file;
    copy_checked(source / file, copy);
    const FileInfo& entry = manifest.files.at(prefix + file);
    if (!matches(hash_file(copy, kHashLimit), entry)) throw Error("Изменён файл оболочки");
    const std::string key = setup.key_path(copy);
    receipt.paths[prefix + file] = key;
    transaction.journal.created[key] = entry.sha256;
  }
  if (runtime) {
    // Everything else of a runtime package replaces the installed runtime file of that name;
    // `validate_key` refuses any name outside the runtime set.
    for (const auto& entry : manifest.files) {
      const std::string& file = entry.first;
      if (receipt.paths.contains(file)) continue;
      const std::string key = "program/" + file;
      plan_file(setup, transaction, key, extracted / p8(file));
      receipt.paths[file] = key;
    }
  }
  json description = parse_file(source / "package.json");
  description["main"] = "shell-versions/" + name + "/main.js";
  plan_bytes(setup, transaction, "program/resources/app/package.json", description.dump(2) + "\n");
}

struct Triple {
  std::string version;
  std::string path;
  std::string digest;
};

// The schedule core remembers the core it replaces when that file is still there.
void previous_schedule(const json& old_pointer, json& pointer) {
  const std::string path = val(old_pointer, "path");
  if (path.empty() || !exists_regular(p8(path))) return;
  pointer["previous_path"] = path;
  pointer["previous_version"] = val(old_pointer, "version");
}

// The calendar core names at most one earlier core it can fall back to, and only one that
// passes the rollback candidate test: the core being replaced when it is another version (or
// nothing older is known), else the older target it already named.
void previous_calendar(const fs::path& versions, const std::string& core, const json& old_pointer,
                       json& pointer) {
  const Triple current{val(old_pointer, "version"), val(old_pointer, "path"),
                       val(old_pointer, "sha256")};
  const Triple older{val(old_pointer, "previous_version"), val(old_pointer, "previous_path"),
                     val(old_pointer, "previous_sha256")};
  const auto take = [&](const Triple& triple) {
    return record_calendar_rollback(pointer, versions, core, triple.version, triple.path,
                                    triple.digest);
  };
  const bool current_passes =
      calendar_rollback_candidate(versions, core, current.version, current.path, current.digest);
  if (current_passes && (current.version != val(pointer, "version") || older.path.empty())) {
    take(current);
    return;
  }
  if (!current_passes && older.path.empty()) return;
  if (!current.path.empty() && same_path(p8(older.path), p8(current.path))) {
    if (current_passes) take(current);
    return;
  }
  if (!take(older) && current_passes) take(current);
}

// A core: a copy in a fresh "setup-<version>-<16 hex>" directory, whose digits tie it to the
// transaction, and a new pointer to it.
void stage_core(const Setup& setup, Transaction& transaction, const Row& row,
                const fs::path& extracted, Receipt& receipt) {
  const Manifest& manifest = row.manifest;
  const bool calendar = row.component == "calendar";
  const fs::path version_dir =
      core_version_directory(setup, row.component, manifest.version, transaction.journal.id);
  const fs::path versions = version_dir.parent_path();
  make_version_directory(setup, transaction, version_dir);

  const std::string core = core_name(row.component, manifest.arch);
  const fs::path copy = version_dir / p8(core);
  copy_checked(extracted / p8(core), copy);
  const auto hash = hash_file(copy, kHashLimit);
  if (!matches(hash, manifest.files.at(core))) throw Error("Копия ядра не прошла проверку");
  const std::string key = setup.key_path(copy);
  receipt.paths[core] = key;
  transaction.journal.created[key] = hash.first;

  json pointer = {{"version", manifest.version},
                  {"path", path_utf8(copy)},
                  {"sha256", hash.first},
                  {"updated_at", format_rfc3339(now_epoch())}};
  if (!row.pointer_bytes.empty()) {
    // The old pointer only contributes what it can; one that does not parse adds nothing.
    try {
      const json old_pointer = read_json(row.pointer_bytes);
      if (calendar) {
        previous_calendar(versions, core, old_pointer, pointer);
      } else {
        previous_schedule(old_pointer, pointer);
      }
    } catch (const std::exception&) {
    }
  }
  plan_bytes(setup, transaction, setup.key_path(setup.pointer(row.component)), pointer.dump(2));
}

// "Lumaret.lnk" for the program directory's executable, prepared in the work area and placed
// by the commit.
void stage_shortcut(const Setup& setup, Transaction& transaction) {
  const fs::path link_file = transaction.work_area / "Lumaret.lnk";
  const fs::path executable = setup.install_dir / "Lumaret.exe";
  platform::ShellLink link;
  link.target = widen(path_utf8(executable));
  link.working_directory = widen(path_utf8(executable.parent_path()));
  link.icon_location = link.target;
  link.icon_index = 0;
  switch (platform::save_shell_link(link, link_file)) {
    case platform::ShellLinkResult::saved:
      break;
    case platform::ShellLinkResult::service_unavailable:
      throw Error("COM недоступен");
    case platform::ShellLinkResult::not_created:
      throw Error("Не удалось создать ярлык");
    case platform::ShellLinkResult::icon_refused:
      throw Error("Не удалось задать иконку ярлыка");
    case platform::ShellLinkResult::not_saved:
      throw Error("Не удалось сохранить ярлык");
  }
  plan_file(setup, transaction, "program/Lumaret.lnk", link_file);
}

const Change* change_of(const Journal& journal, const std::string& key) {
  for (const Change& change : journal.changes) {
    if (change.key == key) return &change;
  }
  return nullptr;
}

// Just before the journal is written, every file the new receipts name must hold its manifest
// content where the commit will leave it: in a prepared copy for a replaced file, otherwise in
// place (a new version directory, or a file that is already current).
void check_prepared(const Setup& setup, const Transaction& transaction) {
  for (const Row& row : transaction.selection) {
    const Receipt& receipt = transaction.new_receipts.at(row.component);
    for (const auto& [name, entry] : row.manifest.files) {
      const std::string& key = receipt.paths.at(name);
      fs::path file = setup.resolve(key);
      if (const Change* change = change_of(transaction.journal, key)) {
        file = file.parent_path() / p8(change->temp);
      }
      if (!matches(hash_file(file, kHashLimit), entry)) {
        throw Error("Подготовленные файлы изменились");
      }
    }
  }
}

void stage_receipts(const Setup& setup, Transaction& transaction) {
  json document = json::object();
  for (const auto& [component, receipt] : transaction.new_receipts) {
    document[component] = {{"token", receipt.token},
                           {"runtime_token", receipt.runtime_token},
                           {"paths", receipt.paths},
                           {"profile_bound", receipt.profile_bound}};
  }
  plan_bytes(setup, transaction, "data/runtime/lumaret-updater/receipts.json", document.dump());
}

}  // namespace

fs::path core_version_directory(const Setup& setup, const std::string& component,
                                const std::string& version, const std::string& journal_id) {
  const fs::path versions = component == "calendar"
                                ? setup.data_dir / "runtime" / "calendar" / "versions"
                                : setup.data_dir / "runtime" / "versions";
  return versions / p8("setup-" + version + "-" + core_directory_suffix(journal_id));
}

void stage_components(const Setup& setup, Transaction& transaction) {
  setup.stage_profile_binding(transaction.journal, noting(setup, transaction));
  transaction.new_receipts = setup.receipts;
  for (const Row& row : transaction.selection) {
    const fs::path& extracted = transaction.prepared.at(row.component);
    Receipt receipt;
    receipt.token = row.signed_manifest;
    if (row.component == "shell") {
      receipt.runtime_token =
          row.manifest.kind == "shell-runtime" ? row.signed_manifest : setup.runtime_token();
      receipt.profile_bound = true;
      stage_shell(setup, transaction, row.manifest, extracted, receipt);
    } else {
      stage_core(setup, transaction, row, extracted, receipt);
    }
    transaction.new_receipts[row.component] = std::move(receipt);
  }
  if (setup.mode == "install" ||
      (setup.mode == "repair" && transaction.prepared.contains("shell"))) {
    stage_shortcut(setup, transaction);
  }
  check_prepared(setup, transaction);
  stage_receipts(setup, transaction);
}

}  // namespace lumaret
