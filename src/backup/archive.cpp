#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/backup.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/archive_entry_name.h"
#include "platform/descriptor.h"
#include "platform/held_file.h"
#include "platform/last_error.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

// Freeing a writer given up on a failure closes it, which may still write the end of the
// archive into the temporary file that the failed run deletes anyway. It is not marked failed
// first: libarchive then skips the close and with it the release of its output buffer and of
// an unfinished entry's compressor.
struct WriterFree {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Writer = std::unique_ptr<struct archive, WriterFree>;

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

// Removes the temporary archive when the run does not hand it over to the target. Errors of
// the removal are ignored: the failure that ended the run is the one reported.
class TemporaryArchive {
 public:
  explicit TemporaryArchive(fs::path path) : path_(std::move(path)) {}
  ~TemporaryArchive() {
    if (!path_.empty()) platform::remove_file(path_);
  }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;
  void handed_over() { path_.clear(); }

 private:
  fs::path path_;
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

void write_header(struct archive* writer, const std::string& name, std::uint64_t size,
                  std::int64_t modified) {
  const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  if (!entry || !platform::set_archive_entry_name(entry.get(), name)) throw Error("Ошибка ZIP");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(modified), 0);
  check(writer, archive_write_header(writer, entry.get()), "запись заголовка ZIP", name);
}

void write_data(struct archive* writer, const char* data, std::size_t size,
                const std::string& name) {
  const la_ssize_t written = archive_write_data(writer, data, size);
  if (written < 0) check(writer, static_cast<int>(written), "запись данных ZIP", name);
  if (static_cast<std::size_t>(written) != size) {
    throw Error("Неполная запись ZIP: " + name + "; проверьте место на диске");
  }
}

// Copies exactly `size` bytes of the file into the current entry. A file that ends early, has
// more bytes than its digest covered or cannot be read fails before anything beyond the
// recorded size is written.
void write_file(struct archive* writer, const HeldDatabase& database, std::uint64_t size) {
  std::ifstream in(database.path, std::ios::binary);
  if (!in) throw Error("Не удалось прочитать базу: " + database.name);
  std::vector<char> block(kBackupBlock);
  std::uint64_t count = 0;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > size - count) throw Error("Неполное чтение базы: " + database.name);
    if (got > 0) write_data(writer, block.data(), got, database.name);
    count += got;
    if (!in) break;
  }
  if (in.bad() || !in.eof() || count != size) {
    throw Error("Неполное чтение базы: " + database.name);
  }
  check(writer, archive_write_finish_entry(writer), "завершение файла в ZIP", database.name);
}

void write_inventory(struct archive* writer, const std::string& text, std::int64_t created) {
  write_header(writer, kBackupInventoryName, text.size(), created);
  for (std::size_t at = 0; at < text.size(); at += kBackupBlock) {
    write_data(writer, text.data() + at, std::min(kBackupBlock, text.size() - at),
               kBackupInventoryName);
  }
  check(writer, archive_write_finish_entry(writer), "завершение файла в ZIP", kBackupInventoryName);
}

void refuse_target(const fs::path& data_dir, const fs::path& target) {
  if (within_on_disk(data_dir, target) || fs::exists(fs::symlink_status(target))) {
    throw Error("Выберите новый ZIP вне каталога данных");
  }
}

void call(const BackupProbe& probe, BackupPoint point) {
  if (probe) probe(point);
}

}  // namespace

std::size_t archive_databases(const fs::path& data_dir, const fs::path& target_path,
                              const BackupProbe& probe) {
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

  // The temporary file is created exclusively, owner-only (it holds the user's data), without
  // following a link, and libarchive writes into it through a descriptor of its own; it is
  // flushed before it is read back and moved. The writer is declared last so it is freed while
  // the file is still open, and the descriptor is closed right after it, before anything else
  // touches the file by name.
  const fs::path temp = target.parent_path() / (kBackupTempPrefix + random_hex(12) + ".zip");
  platform::File output = platform::create_new(temp, platform::Access::owner_only);
  if (!output) throw win32_error("создание ZIP", platform::last_error(), temp);
  TemporaryArchive temporary(temp);
  std::optional<platform::Descriptor> descriptor = platform::Descriptor::of(output);
  if (!descriptor) throw win32_error("создание ZIP", platform::last_error(), temp);
  Writer writer(archive_write_new());
  if (!writer) throw Error("Не удалось создать ZIP");
  check(writer.get(), archive_write_set_format_zip(writer.get()), "выбор формата ZIP", "");
  check(writer.get(), archive_write_set_format_option(writer.get(), "zip", "hdrcharset", "UTF-8"),
        "выбор UTF-8 для имён ZIP", "");
  check(writer.get(),
        archive_write_set_format_option(writer.get(), "zip", "compression-level",
                                        kBackupCompressionLevel),
        "выбор уровня сжатия ZIP", "");
  check(writer.get(), archive_write_open_fd(writer.get(), descriptor->get()), "создание ZIP",
        path_utf8(temp));

  for (const HeldDatabase& database : held) {
    const std::uint64_t size = expected[database.name].size;
    write_header(writer.get(), database.name, size, database.opened.modified_seconds);
    write_file(writer.get(), database, size);
  }
  const std::string text = document.dump(2);
  write_inventory(writer.get(), text, created);
  expected[kBackupInventoryName] = ArchivedFile{sha256(text), text.size()};
  check(writer.get(), archive_write_close(writer.get()), "закрытие ZIP", "");
  writer.reset();
  descriptor.reset();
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
