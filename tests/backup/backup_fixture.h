#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/platform/temp_dir.h"

namespace lumaret::test {

// Real SQLite databases and ZIP reading for the backup tests.

// Creates a database at `path` with a table "item" holding `rows` numbered rows.
void make_database(const std::filesystem::path& path, int rows);

// Creates a database at `path` in WAL mode with a table "item" of `rows` numbered rows, all of
// them left in its "-wal" file when it is closed, as an application that ended before a
// checkpoint leaves it (exclusive locking: no "-shm" file).
void make_wal_database(const std::filesystem::path& path, int rows);

// The system's own tool that unpacks ZIP archives, a bsdtar: the build machine's on POSIX, the
// "tar.exe" of the system directory on Windows (there from Windows 10 1803 on). And why there
// is none a test can run here; empty when there is.
std::filesystem::path standard_unzip();
std::optional<std::string> standard_unzip_unavailable();

// "ok" or the first message of PRAGMA integrity_check, and the number of rows of "item".
std::string integrity(const std::filesystem::path& path);
std::int64_t row_count(const std::filesystem::path& path);

// One entry of a ZIP as libarchive reads it.
struct ReadEntry {
  std::string name;
  unsigned mode = 0;  // file type and permission bits
  std::string content;
};
std::vector<ReadEntry> read_zip(const std::filesystem::path& zip);

// Writes a ZIP of the given entries, in order (names may repeat).
void write_zip(const std::filesystem::path& zip,
               const std::vector<std::pair<std::string, std::string>>& entries);

// Every file below `root` with the SHA-256 digest of its content, keyed by the path relative to
// `root` ("/" separators).
std::map<std::string, std::string> tree(const std::filesystem::path& root);

// A sparse file of `size` bytes: it takes no space on disk.
void make_sparse(const std::filesystem::path& path, std::uint64_t size);

}  // namespace lumaret::test
