#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "backup/block_deflate.h"
#include "backup/zip_writer.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/held_file.h"
#include "platform/last_error.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

// One database file of the run: held open from before its digest until the run ends.
//
// On Windows the handle shares reading only, so nobody can write, replace or delete the file
// while the backup reads it. POSIX has no share modes: here the held handle pins the file that
// was hashed, and before the archive is accepted the file's identity (device, inode, size and
// modification time) must be the same through the handle and through its path as when it was
// opened. A file written, resized, replaced or removed during the run therefore fails the
// backup instead of reaching an archive that no longer matches it.
struct HeldDatabase {
  std::string name;
  fs::path path;
  platform::File file;
  platform::FileIdentity opened;
};

// The temporary archive, created exclusively and owner-only (it holds the user's data) without
// following a link. When the run does not hand it over to the target it is closed and then
// removed: Windows deletes no file that is still open. Errors of the removal are ignored: the
// failure that ended the run is the one reported.
class TemporaryArchive {
 public:
  explicit TemporaryArchive(fs::path path)
      : path_(std::move(path)), file_(platform::create_new(path_, platform::Access::owner_only)) {
    if (!file_) throw win32_error("создание ZIP", platform::last_error(), path_);
  }
  ~TemporaryArchive() {
    file_.close();
    if (!handed_over_) platform::remove_file(path_);
  }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  const fs::path& path() const { return path_; }
  platform::File& file() { return file_; }
  void handed_over() { handed_over_ = true; }

 private:
  fs::path path_;
  platform::File file_;
  bool handed_over_ = false;
};

HeldDatabase hold(const std::string& name, const fs::path& path) {
  platform::File file = platform::open_shared_read(path);
  std::optional<platform::FileIdentity> opened;
  if (file) opened = platform::identity(file);
  if (!opened) {
    throw win32_error("открытие базы; закройте программы, использующие её", platform::last_error(),
                      path);
  }
  return HeldDatabase{name, path, std::move(file), *opened};
}

bool unchanged(const HeldDatabase& database) {
  const std::optional<platform::FileIdentity> now_held = platform::identity(database.file);
  const std::optional<platform::FileIdentity> now_named = platform::identity(database.path);
  return now_held == database.opened && now_named == database.opened;
}

// An entry of the archive: the name, the modification time and, for a database, its file.
struct Entry {
  std::string name;
  std::int64_t modified = 0;
  bool database = true;
};

// Hands the blocks of the databases and then the inventory to the deflating threads, in name
// order. Each database is read through the handle held since before its digest, so the bytes
// archived are those of the file that was hashed, and the read takes paths of any length. A
// file that ends early, has more bytes than its digest covered or cannot be read fails before
// anything beyond the recorded size is queued.
void queue_file(BlockDeflate& deflate, const HeldDatabase& database, std::uint64_t size) {
  std::vector<char> chunk(kBackupBlock);
  std::string block;
  block.reserve(kBackupDeflateBlock + kBackupBlock);
  std::uint64_t count = 0;
  for (;;) {
    const std::optional<std::size_t> got =
        platform::read_some(database.file, chunk.data(), chunk.size());
    if (!got || *got > size - count) throw Error("Неполное чтение базы: " + database.name);
    if (*got == 0) break;
    count += *got;
    block.append(chunk.data(), *got);
    if (block.size() >= kBackupDeflateBlock && count < size) {
      deflate.add(block, false);
      block.clear();
    }
  }
  if (count != size) throw Error("Неполное чтение базы: " + database.name);
  deflate.add(block, true);
}

unsigned deflate_threads(unsigned wanted) {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  return std::clamp(wanted, 1u, std::min(cores, kBackupThreads));
}

void refuse_target(const fs::path& data_dir, const fs::path& target) {
  if (within_on_disk(data_dir, target) || !absent(target)) {
    throw Error("Выберите новый ZIP вне каталога данных");
  }
}

void call(const BackupProbe& probe, BackupPoint point) {
  if (probe) probe(point);
}

}  // namespace

std::size_t archive_databases(const fs::path& data_dir, const fs::path& target_path,
                              const BackupProbe& probe, const ByteProgressFn& bytes,
                              unsigned threads) {
  const fs::path target = fs::absolute(target_path);
  no_links(data_dir);
  no_links(target);
  refuse_target(data_dir, target);

  const BackupInventory files = inventory(data_dir);
  if (files.empty()) throw Error("В выбранном каталоге данных базы не найдены");

  const std::int64_t created = now_epoch();
  nlohmann::json document = {
      {"schema", 1}, {"created_at", format_rfc3339(created)}, {"files", nlohmann::json::object()}};
  std::map<std::string, ArchivedFile> expected;
  std::vector<HeldDatabase> held;
  held.reserve(files.size());
  std::uint64_t total = 0;
  for (const auto& [name, path] : files) {
    held.push_back(hold(name, path));
    const auto [digest, size] = hash_file(path, kBackupDigestLimit);
    total += size;
    if (total > kBackupMaxBytes) throw Error("Архив превышает ограничение 32 ГБ");
    expected[name] = ArchivedFile{digest, size};
    document["files"][name] = {{"sha256", digest}, {"size", size}};
  }
  call(probe, BackupPoint::hashed);

  if (fs::space(target.parent_path()).available < total + kBackupSpaceMargin) {
    throw Error("Недостаточно места для резервной копии");
  }

  // The writer and the deflating threads are declared after the temporary file: on a failure
  // the threads are joined and the writer is given up while the file is still open, and the
  // file is closed and removed last.
  TemporaryArchive temporary(target.parent_path() / (kBackupTempPrefix + random_hex(12) + ".zip"));
  const fs::path& temp = temporary.path();
  platform::File& output = temporary.file();
  ZipWriter writer(output, temp);

  std::vector<Entry> entries;
  entries.reserve(held.size() + 1);
  for (const HeldDatabase& database : held) {
    entries.push_back(Entry{database.name, database.opened.modified_seconds});
  }
  entries.push_back(Entry{kBackupInventoryName, created, false});
  std::size_t current = 0;
  bool open_entry = false;
  std::uint64_t archived = 0;
  std::uint64_t entry_bytes = 0;
  const auto sink = [&](const DeflatedBlock& block) {
    const Entry& entry = entries.at(current);
    if (!open_entry) {
      writer.begin_entry(entry.name, entry.modified, kBackupCompressionLevel);
      open_entry = true;
      entry_bytes = 0;
    }
    writer.write(block.data.data(), block.data.size());
    if (entry.database) {
      archived += block.stream_bytes - entry_bytes;
      send_bytes(bytes, archived, total);
    }
    entry_bytes = block.stream_bytes;
    if (block.last) {
      writer.end_entry(block.stream_crc, block.stream_bytes);
      open_entry = false;
      ++current;
    }
  };
  const unsigned workers = deflate_threads(threads);
  BlockDeflate deflate(workers, kBackupCompressionLevel, workers * kBackupBlocksPerThread, sink);
  for (const HeldDatabase& database : held) {
    queue_file(deflate, database, expected[database.name].size);
  }
  const std::string text = document.dump(2);
  deflate.add(text, true);
  deflate.finish();
  expected[kBackupInventoryName] = ArchivedFile{sha256(text), text.size()};
  writer.close();
  if (!platform::flush(output)) throw win32_error("закрытие ZIP", platform::last_error(), temp);
  const std::optional<platform::FileIdentity> written = platform::identity(output);
  output.close();

  call(probe, BackupPoint::written);
  if (inventory(data_dir) != files) {
    throw Error("Состав баз изменился: повторите резервное копирование");
  }
  for (const HeldDatabase& database : held) {
    if (!unchanged(database)) throw Error("Состав баз изменился: повторите резервное копирование");
  }

  verify_archive(temp, expected);

  if (!platform::move(temp, target)) {
    const std::uint32_t code = platform::last_error();
    // The move may have happened with only the directory flush failing; the archive then
    // leaves the target's name again, so a failure never leaves a file there.
    if (written && platform::identity(target) == written) platform::remove_file(target);
    throw win32_error("сохранение ZIP; существующие файлы не заменяются", code, target);
  }
  temporary.handed_over();
  return files.size();
}

}  // namespace lumaret
