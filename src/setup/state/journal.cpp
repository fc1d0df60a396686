#include "setup/state/journal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/files.h"
#include "setup/layout.h"
#include "setup/setup.h"

namespace lumaret {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kDigestLimit = 2147483648;
constexpr std::string_view kPreparedPrefix = ".lumaret-setup-new-";

// The library would read true as 1: anything but a number is the library's type error.
std::int32_t schema_of(const json& value) {
  if (!value.is_number()) {
    throw json::type_error::create(
        302, std::string("type must be number, but is ") + value.type_name(), &value);
  }
  const double number = value.get<double>();
  const bool whole = number >= std::numeric_limits<std::int32_t>::min() &&
                     number <= std::numeric_limits<std::int32_t>::max() &&
                     std::trunc(number) == number;
  return whole ? static_cast<std::int32_t>(number) : 0;
}

Change parse_change(const json& document) {
  Change change;
  change.key = document.at("key").get<std::string>();
  change.before = document.value("before", std::string());
  change.after = document.at("after").get<std::string>();
  change.temp = document.at("temp").get<std::string>();
  return change;
}

bool hex_text(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool journal_mode(const std::string& mode) {
  return mode == "install" || mode == "update" || mode == "repair";
}

// A journal always holds the absolute directories it was made for; anything else (an empty or
// relative text would resolve against the current directory, invalid UTF-8 names nothing)
// belongs to no installation here. The directory is the same when it is the same directory on
// disk, however it is spelt (a case-folded spelling is another directory on POSIX, the same
// one on Windows; a bind mount or a changed drive letter is the same directory only when it
// really is); while neither exists, only the same spelling names it.
bool names_directory(const std::string& text, const fs::path& directory) {
  try {
    const fs::path path = p8(text);
    if (!path.is_absolute()) return false;
    if (platform::same_file(path, directory)) return true;
    return !platform::attributes(path) && !platform::attributes(directory) &&
           path.lexically_normal() == directory.lexically_normal();
  } catch (const Error&) {
    return false;
  }
}

bool has_key(const Journal& journal, const std::string& key) {
  return std::any_of(journal.changes.begin(), journal.changes.end(),
                     [&](const Change& change) { return change.key == key; });
}

std::string six_digits(std::size_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%06zu", number);
  return text;
}

}  // namespace

bool prepared_copy_name(const std::string& temp) {
  return temp.size() >= kPreparedPrefix.size() && temp.starts_with(kPreparedPrefix) &&
         safe_name(temp) && temp.find('/') == std::string::npos;
}

json to_json(const Journal& journal) {
  json changes = json::array();
  for (const Change& change : journal.changes) {
    changes.push_back({{"key", change.key},
                       {"before", change.before},
                       {"after", change.after},
                       {"temp", change.temp}});
  }
  json created = json::object();
  for (const auto& [key, digest] : journal.created) created[key] = digest;
  return {{"schema", journal.schema},
          {"mode", journal.mode},
          {"id", journal.id},
          {"install_dir", journal.install_dir},
          {"data_dir", journal.data_dir},
          {"created", std::move(created)},
          {"changes", std::move(changes)}};
}

Journal parse_journal(const json& document) {
  Journal journal;
  journal.schema = schema_of(document.at("schema"));
  journal.mode = document.value("mode", std::string());
  journal.id = document.at("id").get<std::string>();
  journal.install_dir = document.at("install_dir").get<std::string>();
  journal.data_dir = document.at("data_dir").get<std::string>();
  if (document.contains("created")) {
    for (const auto& [key, digest] : document.at("created").get_ref<const json::object_t&>()) {
      journal.created[key] = digest.get<std::string>();
    }
  }
  for (const json& change : document.at("changes").get_ref<const json::array_t&>()) {
    journal.changes.push_back(parse_change(change));
  }
  return journal;
}

std::string file_digest(const fs::path& path) { return hash_file(path, kDigestLimit).first; }

std::string current_digest(const fs::path& path) {
  return exists_regular(path) ? file_digest(path) : std::string();
}

void delete_file(const fs::path& path) {
  if (!platform::remove_file(path)) throw Error(error_code("Не удалось удалить файл"));
}

bool Setup::pending() const {
  return exists_regular(state("setup-pending.json")) || exists_regular(state("pending.json"));
}

void Setup::validate_journal(const Journal& journal) const {
  if (journal.schema != 1 || journal.id.size() != 32 || !journal_mode(journal.mode) ||
      !names_directory(journal.install_dir, install_dir) ||
      !names_directory(journal.data_dir, data_dir)) {
    throw Error("Журнал относится к другой установке");
  }
  if (!hex_text(journal.id)) throw Error("Неверный идентификатор транзакции");
  std::set<std::string> seen;
  for (const Change& change : journal.changes) {
    validate_key(change.key);
    const bool sound = seen.insert(change.key).second && valid_digest(change.after) &&
                       (change.before.empty() || valid_digest(change.before)) &&
                       prepared_copy_name(change.temp);
    if (!sound) throw Error("Повреждён план изменений");
  }
  for (const auto& [key, digest] : journal.created) {
    validate_key(key);
    if (!valid_digest(digest)) throw Error("Повреждён журнал новых файлов");
  }
}

fs::path Setup::backup(const Journal& journal, std::size_t number) const {
  return state("transactions/" + journal.id + "/backups/" + six_digits(number));
}

void Setup::add_change(Journal& journal, const std::string& key, const fs::path& source,
                       const PlanNotice& notice) const {
  const fs::path target = resolve(key);
  const std::string after = file_digest(source);
  const std::string before = current_digest(target);
  if (before == after) return;
  if (has_key(journal, key)) throw Error("Дублирующийся путь транзакции");
  const std::string temp = std::string(kPreparedPrefix) + random_hex(12);
  if (notice) notice(key, temp);
  ensure_dir(target.parent_path());
  if (!before.empty()) {
    const fs::path saved = backup(journal, journal.changes.size());
    ensure_dir(saved.parent_path());
    copy_checked(target, saved);
    if (file_digest(saved) != before)
      throw Error("Исходный файл изменился во время резервирования");
  }
  const fs::path prepared = target.parent_path() / temp;
  copy_checked(source, prepared);
  if (file_digest(prepared) != after) throw Error("Не удалось проверить подготовленный файл");
  journal.changes.push_back(Change{key, before, after, temp});
}

void Setup::add_bytes(Journal& journal, const std::string& key, const std::string& bytes,
                      const PlanNotice& notice) const {
  const fs::path source = state("transactions/" + journal.id + "/bytes-" + random_hex(8));
  write_atomic(source, bytes);
  try {
    add_change(journal, key, source, notice);
  } catch (...) {
    platform::remove_file(source);
    throw;
  }
  delete_file(source);
}

}  // namespace lumaret
