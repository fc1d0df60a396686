#include "setup/state/preparation.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "setup/layout.h"
#include "setup/setup.h"
#include "setup/state/journal.h"

namespace lumaret {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const kDamagedRecord =
    "Запись прерванной подготовки повреждена или относится к другой установке; она сохранена";
const char* const kLinkInWorkArea = "В рабочей области транзакции есть ссылки; она сохранена";
const char* const kSetAside =
    "Запись прерванной подготовки повреждена или относится к другой установке; она отложена: ";
constexpr std::string_view kSetAsideMark = ".set-aside-";
constexpr std::string_view kTemporaryPrefix = ".lumaret-tmp-";
constexpr std::string_view kStateName = "data/runtime/lumaret-updater";
constexpr std::string_view kTransactionsName = "data/runtime/lumaret-updater/transactions";
constexpr std::array<const char*, 2> kCoreVersions = {"data/runtime/versions/",
                                                      "data/runtime/calendar/versions/"};
constexpr std::string_view kShellVersions = "program/resources/app/shell-versions/";
constexpr std::array<const char*, 3> kArchitectures = {"amd64", "386", "arm64"};

fs::path transactions_dir(const Setup& setup) { return setup.state("transactions"); }

fs::path work_area_of(const Setup& setup, const std::string& id) {
  return setup.state("transactions/" + id);
}

const fs::path& bound_of(const Setup& setup, const std::string& key) {
  return key.starts_with("data/") ? setup.data_dir : setup.install_dir;
}

bool temporary_file(const fs::path& path) {
  return path_utf8(path.filename()).starts_with(kTemporaryPrefix);
}

bool record_name(const fs::path& path) { return path.extension() == ".json"; }

bool lowercase_hex_id(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The last component of `key` when it lies directly below `prefix`; empty otherwise.
std::string child_of(const std::string& key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return "";
  const std::string rest = key.substr(prefix.size());
  return rest.find('/') == std::string::npos ? rest : "";
}

// Whether `name` is a core version directory that the transaction `id` makes.
bool core_directory_of(const std::string& name, const std::string& id) {
  return name.starts_with("setup-") && name.ends_with("-" + core_directory_suffix(id));
}

// The names of the files the staging writes into a fresh version directory; empty for a key
// that names no fresh version directory of the transaction `id`.
std::vector<std::string> staged_names(const std::string& key, const std::string& id) {
  std::vector<std::string> names;
  if (child_of(key, kShellVersions).ends_with("-setup." + id)) {
    names.assign(kShellStartFiles.begin(), kShellStartFiles.end());
  } else if (core_directory_of(child_of(key, kCoreVersions[0]), id)) {
    names.push_back(core_name("schedule", "amd64"));
  } else if (core_directory_of(child_of(key, kCoreVersions[1]), id)) {
    for (const char* arch : kArchitectures) names.push_back(core_name("calendar", arch));
  }
  return names;
}

json to_document(const Setup& setup, const Preparation& preparation) {
  json prepared = json::array();
  for (const PreparedCopy& copy : preparation.prepared) {
    prepared.push_back({{"key", copy.key}, {"temp", copy.temp}});
  }
  return {{"schema", 1},
          {"id", preparation.id},
          {"mode", preparation.mode},
          {"install_dir", path_utf8(setup.install_dir)},
          {"data_dir", path_utf8(setup.data_dir)},
          {"directories", preparation.directories},
          {"prepared", std::move(prepared)}};
}

// The record in `file`, validated against this installation and its own name.
Preparation read_preparation(const Setup& setup, const fs::path& file) {
  try {
    const json document = parse_file(file);
    Journal owner;
    owner.schema = document.at("schema").get<std::int32_t>();
    owner.mode = document.at("mode").get<std::string>();
    owner.id = document.at("id").get<std::string>();
    owner.install_dir = document.at("install_dir").get<std::string>();
    owner.data_dir = document.at("data_dir").get<std::string>();
    setup.validate_journal(owner);
    if (!lowercase_hex_id(owner.id) || path_utf8(file.filename()) != owner.id + ".json") {
      throw Error(kDamagedRecord);
    }
    Preparation preparation{owner.id, owner.mode, {}, {}};
    for (const json& key : document.at("directories")) {
      preparation.directories.push_back(key.get<std::string>());
      setup.validate_key(preparation.directories.back());
      if (staged_names(preparation.directories.back(), owner.id).empty()) {
        throw Error(kDamagedRecord);
      }
    }
    for (const json& copy : document.at("prepared")) {
      preparation.prepared.push_back(
          {copy.at("key").get<std::string>(), copy.at("temp").get<std::string>()});
      setup.validate_key(preparation.prepared.back().key);
      if (!prepared_copy_name(preparation.prepared.back().temp)) throw Error(kDamagedRecord);
    }
    return preparation;
  } catch (const std::exception&) {
    throw Error(kDamagedRecord);
  }
}

// What the installation itself names: the directories of the files that a version pointer, a
// receipt or a journal names, and the ids of the journals. A record never removes anything from
// these. The journal `judged`, whose undo has already run, is left out. Reads only; what cannot
// be read names nothing.
struct Named {
  std::vector<fs::path> directories;
  std::set<std::string> journal_ids;
};

void name_parent_of(std::vector<fs::path>& directories, const std::function<fs::path()>& file) {
  try {
    directories.push_back(file().parent_path());
  } catch (const std::exception&) {
  }
}

Named installation_names(const Setup& setup, const Journal& judged) {
  Named named;
  const auto text_of = [](const json& document, const char* member) {
    return document.at(member).get<std::string>();
  };
  try {
    const fs::path app = setup.install_dir / "resources" / "app";
    const json shell = parse_file(app / "package.json");
    name_parent_of(named.directories, [&] { return app / p8(text_of(shell, "main")); });
  } catch (const std::exception&) {
  }
  for (const char* core : {"schedule", "calendar"}) {
    try {
      const json pointer = parse_file(setup.pointer(core));
      for (const char* member : {"path", "previous_path"}) {
        name_parent_of(named.directories, [&] { return p8(text_of(pointer, member)); });
      }
    } catch (const std::exception&) {
    }
  }
  try {
    const json receipts = parse_file(setup.state("receipts.json"));
    for (const auto& receipt : receipts.items()) {
      for (const auto& path : receipt.value().at("paths").items()) {
        const std::string key = path.value().get<std::string>();
        name_parent_of(named.directories, [&] { return setup.resolve(key); });
      }
    }
  } catch (const std::exception&) {
  }
  for (const char* journal : {"setup-last.json", "setup-pending.json"}) {
    try {
      const json document = parse_file(setup.state(journal));
      const std::string id = text_of(document, "id");
      if (!judged.id.empty() && id == judged.id) continue;
      named.journal_ids.insert(id);
      for (const auto& created : document.at("created").items()) {
        const std::string key = created.key();
        name_parent_of(named.directories, [&] { return setup.resolve(key); });
      }
      for (const json& change : document.at("changes")) {
        name_parent_of(named.directories, [&] { return setup.resolve(text_of(change, "key")); });
      }
    } catch (const std::exception&) {
    }
  }
  return named;
}

// Whether `directory` is one that the installation names, by spelling or as the same directory
// on disk (a bind mount, a second link).
bool named_directory(const Named& named, const fs::path& directory) {
  return std::any_of(named.directories.begin(), named.directories.end(),
                     [&](const fs::path& other) {
                       return same_path(other, directory) || platform::same_file(other, directory);
                     });
}

// Every record in "transactions/" but the one of `own_id`: those that read, validate and name
// nothing the installation names, and the files of the others.
struct Records {
  std::vector<Preparation> readable;
  std::vector<fs::path> refused;
};

Records scan_records(const Setup& setup, const std::string& own_id, const Journal& judged) {
  Records found;
  const Named named = installation_names(setup, judged);
  for (const fs::path& file : directory_entries(transactions_dir(setup))) {
    if (!record_name(file) || file.filename() == p8(own_id + ".json")) continue;
    try {
      Preparation preparation = read_preparation(setup, file);
      const bool trusted = !named.journal_ids.contains(preparation.id) &&
                           std::none_of(preparation.directories.begin(),
                                        preparation.directories.end(), [&](const std::string& key) {
                                          return named_directory(named, setup.resolve(key));
                                        });
      if (trusted) {
        found.readable.push_back(std::move(preparation));
        continue;
      }
    } catch (const std::exception&) {
    }
    found.refused.push_back(file);
  }
  return found;
}

// Renames a record that cannot be trusted to "<name>.set-aside-<16 hex>" beside it, where no
// operation reads it again, and returns the new name. Throws error_code of "Не удалось отложить
// запись прерванной подготовки"; the record then stays.
std::string set_aside(const fs::path& file) {
  std::string name = "record";
  try {
    name = path_utf8(file.filename());
  } catch (const std::exception&) {
  }
  if (!safe_name(name) || name.size() > 160) name = "record";
  name += std::string(kSetAsideMark) + random_hex(8);
  if (!platform::move(file, file.parent_path() / p8(name))) {
    throw Error(error_code("Не удалось отложить запись прерванной подготовки"));
  }
  return name;
}

bool set_aside_name(const fs::path& path) {
  try {
    return path_utf8(path.filename()).find(kSetAsideMark) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

// A work area is only ever removed whole, and never through a link.
void check_followable(const fs::path& work_area) {
  try {
    walk_tree(work_area, [](const fs::path& entry, const platform::Attributes&) {
      no_links(entry);
      return true;
    });
  } catch (const std::exception&) {
    throw Error(kLinkInWorkArea);
  }
}

bool judged_copy(const Journal& judged, const PreparedCopy& copy) {
  return std::any_of(judged.changes.begin(), judged.changes.end(), [&](const Change& change) {
    return change.key == copy.key && change.temp == copy.temp;
  });
}

void remove_regular(const fs::path& path) {
  if (exists_regular(path)) delete_file(path);
}

// Every ancestor of a relative name below its root ("program/a/b/c" gives "program/a" and
// "program/a/b").
void insert_ancestors(const std::string& name, std::set<std::string>& names) {
  const std::size_t root = name.find('/');
  for (std::size_t slash = name.find('/', root + 1); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    names.insert(name.substr(0, slash));
  }
}

// The names, with their root, that the layout lets a clean installation find: what its own
// locks and state directories make.
std::set<std::string> layout_names() {
  return {"program/resources",
          "program/resources/app",
          "program/resources/app/.lumaret-shell-update.lock",
          "data/runtime",
          "data/runtime/lumaret-updater",
          "data/runtime/lumaret-updater/transactions",
          "data/runtime/lumaret-updater/prepare.lock",
          "data/runtime/lumaret-updater/updater.lock",
          "data/app.lock"};
}

// A temporary file of an interrupted record or journal write, or a record set aside earlier.
bool interrupted_write(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string directory = name.substr(0, slash);
  const std::string file = name.substr(slash + 1);
  return ((directory == kStateName || directory == kTransactionsName) &&
          file.starts_with(kTemporaryPrefix)) ||
         (directory == kTransactionsName && file.find(kSetAsideMark) != std::string::npos);
}

bool below_any(const std::string& name, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
    return name == prefix || name.starts_with(prefix + "/");
  });
}

// Walks `dir` with every entry's name prefixed by `root`; false at the first entry that does
// not pass.
bool tree_passes(const fs::path& dir, const std::string& root, const std::set<std::string>& names,
                 const std::vector<std::string>& prefixes) {
  bool passes = true;
  walk_tree(dir, [&](const fs::path& entry, const platform::Attributes&) {
    const std::string name = root + "/" + relative_slashes(dir, entry);
    passes = names.contains(name) || below_any(name, prefixes) || interrupted_write(name);
    if (passes) no_links(entry);
    return passes;
  });
  return passes;
}

}  // namespace

fs::path preparation_file(const Setup& setup, const std::string& id) {
  return setup.state("transactions/" + id + ".json");
}

bool has_preparation_records(const Setup& setup) {
  const std::vector<fs::path> found = directory_entries(transactions_dir(setup));
  return std::any_of(found.begin(), found.end(), record_name);
}

void write_preparation(const Setup& setup, const Preparation& preparation) {
  const fs::path file = preparation_file(setup, preparation.id);
  ensure_dir(file.parent_path());
  write_atomic(file, to_document(setup, preparation).dump());
}

void remove_work_area(const Setup& setup, const std::string& id) {
  const fs::path work_area = work_area_of(setup, id);
  check_followable(work_area);
  if (!platform::remove_tree(work_area)) {
    throw Error(error_code("Не удалось удалить рабочую область транзакции"));
  }
}

void clear_preparation(const Setup& setup, const Preparation& preparation, const Journal& judged) {
  check_followable(work_area_of(setup, preparation.id));
  for (auto copy = preparation.prepared.rbegin(); copy != preparation.prepared.rend(); ++copy) {
    if (judged_copy(judged, *copy)) continue;
    remove_regular(setup.resolve(copy->key).parent_path() / p8(copy->temp));
  }
  for (const std::string& key : preparation.directories) {
    for (const std::string& name : staged_names(key, preparation.id)) {
      remove_regular(setup.resolve(key) / p8(name));
    }
  }
  remove_work_area(setup, preparation.id);
  for (const PreparedCopy& copy : preparation.prepared) {
    prune_empty(setup.resolve(copy.key).parent_path(), bound_of(setup, copy.key));
  }
  for (const std::string& key : preparation.directories) {
    prune_empty(setup.resolve(key), bound_of(setup, key));
  }
  remove_regular(preparation_file(setup, preparation.id));
}

CrashedPreparations clear_crashed_preparations(const Setup& setup, const std::string& own_id,
                                               const Journal& judged) {
  const Records found = scan_records(setup, own_id, judged);
  CrashedPreparations cleared;
  cleared.found = !found.readable.empty() || !found.refused.empty();
  for (const fs::path& file : found.refused) {
    cleared.notices.push_back(kSetAside + set_aside(file));
  }
  for (const Preparation& preparation : found.readable) {
    clear_preparation(setup, preparation, judged);
  }
  const fs::path transactions = transactions_dir(setup);
  for (const fs::path& directory : {transactions, transactions.parent_path()}) {
    for (const fs::path& file : directory_entries(directory)) {
      if (temporary_file(file)) remove_regular(file);
    }
  }
  return cleared;
}

std::vector<std::string> set_aside_records(const Setup& setup) {
  std::vector<std::string> names;
  try {
    for (const fs::path& file : directory_entries(transactions_dir(setup))) {
      if (set_aside_name(file)) names.push_back(path_utf8(file.filename()));
    }
  } catch (const std::exception&) {
  }
  return names;
}

std::string core_directory_suffix(const std::string& id) { return sha256(id).substr(0, 16); }

std::vector<fs::path> staged_directories(const Setup& setup) {
  std::vector<fs::path> found;
  try {
    for (const Preparation& preparation : scan_records(setup, "", {}).readable) {
      for (const std::string& key : preparation.directories) found.push_back(setup.resolve(key));
    }
  } catch (const std::exception&) {
  }
  return found;
}

bool only_crashed_installation(const Setup& setup) {
  if (empty_dir(setup.install_dir) && empty_dir(setup.data_dir)) return true;
  std::set<std::string> names = layout_names();
  std::vector<std::string> prefixes;
  const Records found = scan_records(setup, "", {});
  // A record that cannot be trusted is set aside by the installation itself, which names
  // nothing of it.
  for (const fs::path& file : found.refused) {
    names.insert(std::string(kTransactionsName) + "/" + path_utf8(file.filename()));
  }
  for (const Preparation& preparation : found.readable) {
    if (preparation.mode != "install") return false;
    const std::string work_area = std::string(kTransactionsName) + "/" + preparation.id;
    names.insert(work_area + ".json");
    prefixes.push_back(work_area);
    for (const std::string& key : preparation.directories) {
      prefixes.push_back(key);
      insert_ancestors(key, names);
    }
    for (const PreparedCopy& copy : preparation.prepared) {
      const std::string name = copy.key.substr(0, copy.key.rfind('/') + 1) + copy.temp;
      names.insert(name);
      insert_ancestors(name, names);
    }
  }
  return tree_passes(setup.install_dir, "program", names, prefixes) &&
         tree_passes(setup.data_dir, "data", names, prefixes);
}

std::vector<fs::path> older_work_areas(const Setup& setup, const std::string& own_id) {
  std::vector<fs::path> found;
  for (const fs::path& entry : directory_entries(transactions_dir(setup))) {
    const std::string name = path_utf8(entry.filename());
    if (name == own_id || !lowercase_hex_id(name) || !plain_directory(entry)) continue;
    check_followable(entry);
    found.push_back(entry);
  }
  return found;
}

}  // namespace lumaret
