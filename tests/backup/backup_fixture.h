#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

struct sqlite3;

namespace lumaret::test {

// Real SQLite databases and ZIP reading for the backup tests.

// Creates a database at `path` with a table "item" holding `rows` numbered rows.
void make_database(const std::filesystem::path& path, int rows);

// An open database in WAL mode whose last `rows` rows stay in its "-wal" file while the object
// lives (exclusive locking: no "-shm" file, no checkpoint). Closing it checkpoints.
class WalDatabase {
 public:
  WalDatabase(const std::filesystem::path& path, int rows);
  ~WalDatabase();
  WalDatabase(const WalDatabase&) = delete;
  WalDatabase& operator=(const WalDatabase&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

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
