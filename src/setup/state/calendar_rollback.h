#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace lumaret {

// The calendar core an installation may fall back to. Any thread; the only shared state is
// the version pattern, compiled once on first use (thread-safe) and only read afterwards.

// True when the triple (version, path, digest) names an earlier calendar core that may be
// recorded as the rollback target: `version` is exactly three dot-separated numbers,
// `digest` 64 lowercase hex digits, `path` a full, lexically normal path of a file named
// exactly `core_file_name` in a directory directly inside `versions_dir` whose name is the
// version, "<version>-<hex>", "setup-<version>-<hex>" or "external-<version>-<hex>" (hex in
// lowercase), free of links, and whose content still has the digest. The text checks come
// before any disk access. Never throws: every failure is false.
bool calendar_rollback_candidate(const std::filesystem::path& versions_dir,
                                 const std::string& core_file_name, const std::string& version,
                                 const std::string& path, const std::string& digest);

// Records the triple in a new calendar pointer when it passes `calendar_rollback_candidate`:
// sets "previous_version", "previous_path" and "previous_sha256" and returns true. Otherwise
// leaves the pointer unchanged and returns false. Never throws for a rejected triple.
bool record_calendar_rollback(nlohmann::json& pointer, const std::filesystem::path& versions_dir,
                              const std::string& core_file_name, const std::string& version,
                              const std::string& path, const std::string& digest);

}  // namespace lumaret
