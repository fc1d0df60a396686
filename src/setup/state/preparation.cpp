#include "setup/state/preparation.h"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/directories.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/directory.h"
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

// The names of the files the staging writes into a fresh version directory; empty for a key
// that names no fresh version directory of the transaction `id`.
std::vector<std::string> staged_names(const std::string& key, const std::string& id) {
  std::vector<std::string> names;
  if (child_of(key, kShellVersions).ends_with("-setup." + id)) {
    names.assign(kShellStartFiles.begin(), kShellStartFiles.end());
  } else if (child_of(key, kCoreVersions[0]).starts_with("setup-")) {
    names.push_back(core_name("schedule", "amd64"));
  } else if (child_of(key, kCoreVersions[1]).starts_with("setup-")) {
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

std::vector<Preparation> records(const Setup& setup, const std::string& own_id) {
  std::vector<Preparation> found;
  for (const fs::path& file : directory_entries(transactions_dir(setup))) {
    if (record_name(file) && path_utf8(file.filename()) != own_id + ".json") {
      found.push_back(read_preparation(setup, file));
    }
  }
  return found;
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

bool interrupted_write(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string directory = name.substr(0, slash);
  return (directory == kStateName || directory == kTransactionsName) &&
         name.substr(slash + 1).starts_with(kTemporaryPrefix);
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

bool clear_crashed_preparations(const Setup& setup, const std::string& own_id,
                                const Journal& judged) {
  const std::vector<Preparation> crashed = records(setup, own_id);
  for (const Preparation& preparation : crashed) clear_preparation(setup, preparation, judged);
  const fs::path transactions = transactions_dir(setup);
  for (const fs::path& directory : {transactions, transactions.parent_path()}) {
    for (const fs::path& file : directory_entries(directory)) {
      if (temporary_file(file)) remove_regular(file);
    }
  }
  return !crashed.empty();
}

std::vector<fs::path> staged_directories(const Setup& setup) {
  std::vector<fs::path> found;
  try {
    for (const fs::path& file : directory_entries(transactions_dir(setup))) {
      if (!record_name(file)) continue;
      try {
        for (const std::string& key : read_preparation(setup, file).directories) {
          found.push_back(setup.resolve(key));
        }
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return found;
}

bool only_crashed_installation(const Setup& setup) {
  if (empty_dir(setup.install_dir) && empty_dir(setup.data_dir)) return true;
  std::set<std::string> names = layout_names();
  std::vector<std::string> prefixes;
  for (const Preparation& preparation : records(setup, "")) {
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
