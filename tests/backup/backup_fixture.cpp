#include "backup_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "core/text.h"
#include "platform/archive_text.h"
#include "support/makers/zip_maker.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace fs = std::filesystem;

namespace {

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + text + " in " + sql);
  }
}

sqlite3* open_database(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path_utf8(path).c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open database " + path.string());
  }
  return db;
}

void insert_rows(sqlite3* db, int first, int rows) {
  exec(db, "BEGIN");
  for (int i = first; i < first + rows; ++i) {
    exec(db,
         "INSERT INTO item VALUES (" + std::to_string(i) + ", 'строка " + std::to_string(i) + "')");
  }
  exec(db, "COMMIT");
}

std::string single_text(const fs::path& path, const std::string& sql) {
  sqlite3* raw = open_database(path);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot prepare " + sql);
  }
  std::string result;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  return result;
}

}  // namespace

void make_database(const fs::path& path, int rows) {
  fs::create_directories(path.parent_path());
  sqlite3* raw = open_database(path);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  exec(raw, "CREATE TABLE item (id INTEGER PRIMARY KEY, label TEXT)");
  insert_rows(raw, 1, rows);
}

void make_wal_database(const fs::path& path, int rows) {
  fs::create_directories(path.parent_path());
  sqlite3* raw = open_database(path);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  exec(raw, "PRAGMA locking_mode=EXCLUSIVE");
  exec(raw, "PRAGMA journal_mode=WAL");
  exec(raw, "PRAGMA wal_autocheckpoint=0");
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    throw std::runtime_error("sqlite: cannot keep the WAL on close");
  }
  exec(raw, "CREATE TABLE item (id INTEGER PRIMARY KEY, label TEXT)");
  insert_rows(raw, 1, rows);
}

std::string integrity(const fs::path& path) { return single_text(path, "PRAGMA integrity_check"); }

std::int64_t row_count(const fs::path& path) {
  return std::stoll(single_text(path, "SELECT count(*) FROM item"));
}

std::vector<ReadEntry> read_zip(const fs::path& zip) {
  const std::string bytes = read_text(zip);
  const std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot open " + path_utf8(zip));
  }
  std::vector<ReadEntry> entries;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) throw std::runtime_error("bad header");
    ReadEntry item{platform::entry_name(entry).value_or(""), archive_entry_mode(entry), ""};
    char block[65536];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader.get(), block, sizeof block)) > 0) {
      item.content.append(block, static_cast<std::size_t>(got));
    }
    if (got < 0) throw std::runtime_error("bad data in " + item.name);
    entries.push_back(std::move(item));
  }
  return entries;
}

void write_zip(const fs::path& zip,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ZipEntry> items;
  for (const auto& [name, content] : entries) {
    items.push_back(ZipEntry::file(name, content).unix_mode(0100600));
  }
  test::write_zip(zip, items);
}

std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[generic_utf8(entry.path().lexically_relative(root))] = sha256(read_text(entry.path()));
    }
  }
  return files;
}

void make_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

}  // namespace lumaret::test
