#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "setup/setup.h"

namespace lumaret {

// One planned replacement of a transaction: the target named by its transaction key, the
// digest of its content before the transaction (empty when it did not exist as a regular
// file), the digest of the new content, and the file name of the prepared copy of the new
// content that waits beside the target (".lumaret-setup-new-" followed by 24 hex digits).
struct Change {
  std::string key;
  std::string before;
  std::string after;
  std::string temp;

  bool operator==(const Change&) const = default;
};

// The durable description of one transaction, enough to undo it. `changes` keep the order in
// which they were added; the position of a change (from 0) numbers its backup. `created` maps
// the key of every file written into a new version directory outside the change plan to the
// digest of what was written.
struct Journal {
  std::int32_t schema = 1;
  std::string mode;
  std::string id;  // 32 hexadecimal digits
  std::string install_dir;
  std::string data_dir;
  std::vector<Change> changes;
  std::map<std::string, std::string> created;

  bool operator==(const Journal&) const = default;
};

// Whether `temp` may name a prepared copy: it begins with ".lumaret-setup-new-", passes
// `safe_name` and has no "/". Pure; any thread.
bool prepared_copy_name(const std::string& temp);

// The journal file's document: every member written, "before" even when empty, "created" as
// an object (empty when nothing was created). Dump it without indentation. Pure; any thread.
nlohmann::json to_json(const Journal& journal);

// Reads a journal document without validating it. "schema", "id", "install_dir", "data_dir"
// and "changes" (each change with "key", "after" and "temp") are required; "mode", "created"
// and a change's "before" default to empty. A missing member or one of the wrong type throws
// the JSON library's error, which names it. A "schema" that is not a whole number fitting 32
// bits reads as 0, a version no journal has, instead of wrapping round to a valid one. Every
// caller runs `Setup::validate_journal` on the result before using it. Pure; any thread.
Journal parse_journal(const nlohmann::json& document);

// The SHA-256 of a regular file's content as `hash_file` gives it (at most 2 GiB); the size
// is not part of it. Failures of `hash_file` pass through.
std::string file_digest(const std::filesystem::path& path);

// `file_digest` of the path when it is an existing regular file (`exists_regular`), the empty
// text when nothing exists there. A directory or link in its place throws.
std::string current_digest(const std::filesystem::path& path);

// Deletes one file (never a directory); throws `Error` with error_code of
// "Не удалось удалить файл" when the system refuses.
void delete_file(const std::filesystem::path& path);

}  // namespace lumaret
