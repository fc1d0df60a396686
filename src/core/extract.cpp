#include "core/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/archive_text.h"
#include "platform/descriptor.h"
#include "platform/files.h"

namespace lumaret {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kZipLimit = 1073741824;    // 1 GiB
constexpr std::uint64_t kTotalLimit = 2147483648;  // 2 GiB
constexpr std::size_t kOpenBlock = 10240;
constexpr std::size_t kDataBlock = 65536;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The reader reads through `zip`, which must outlive it. Every entry name is read as UTF-8,
// whether or not its entry carries the UTF-8 flag: a package's names are the manifest's UTF-8
// names, and a name that is not UTF-8 is refused alike on every platform (libarchive would
// otherwise read an unflagged name in a code page of the system's, and on Windows find a name
// in any bytes).
Reader open_reader(const platform::Descriptor& zip) {
  Reader reader(archive_read_new(), archive_read_free);
  if (!reader) throw Error("Ошибка распаковки");
  if (archive_read_support_format_zip(reader.get()) != ARCHIVE_OK ||
      archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_read_support_filter_all(reader.get()) != ARCHIVE_OK ||
      archive_read_open_fd(reader.get(), zip.get(), kOpenBlock) != ARCHIVE_OK) {
    throw Error("Не удалось открыть ZIP");
  }
  return reader;
}

// The directory `name` in the held directory `parent`, created when missing, held.
platform::File enter(const platform::File& parent, const fs::path& name) {
  platform::File directory = platform::enter_directory(parent, name);
  if (!directory) throw Error("Не удалось создать файл из архива");
  return directory;
}

// Enters the directories of `name` but its last component, one at a time from the held output
// directory (creating those that are missing), and hands `use` the held directory that the
// last component belongs in together with that component. Only held directories are named, so
// a directory swapped for a link or moved away meanwhile cannot redirect what `use` creates.
template <typename Use>
void in_parent(const platform::File& root, const fs::path& name, Use&& use) {
  platform::File held;  // empty while the output directory itself is reached
  for (const fs::path& part : name.parent_path()) held = enter(held ? held : root, part);
  use(held ? held : root, name.filename());
}

// Copies the entry's data into `out` in 64 KiB blocks, never more than `limit` bytes; `wrote`
// is told the size of every block written.
void write_data(archive* reader, const platform::File& out, std::uint64_t limit,
                const std::function<void(std::uint64_t)>& wrote) {
  std::vector<char> block(kDataBlock);
  std::uint64_t written = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(reader, block.data(), block.size());
    if (n < 0) throw Error("Ошибка данных ZIP");
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    if (written > limit) throw Error("Распакованный файл больше допустимого");
    if (!platform::write(out, block.data(), static_cast<std::size_t>(n))) {
      throw Error("Ошибка записи распакованного файла");
    }
    wrote(static_cast<std::uint64_t>(n));
  }
}

// The bytes of every file of the manifest.
std::uint64_t unpacked_size(const Manifest& manifest) {
  std::uint64_t total = 0;
  for (const auto& [name, info] : manifest.files) total += info.size;
  return total;
}

// The directories above the manifest's files ("a" and "a/b" for "a/b/c"): with the files
// themselves the only entries a package may carry, so the manifest bounds the work of reading
// any ZIP.
std::set<std::string> directories_above(const Manifest& manifest) {
  std::set<std::string> directories;
  for (const auto& entry : manifest.files) {
    const std::string& name = entry.first;
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      directories.insert(name.substr(0, slash));
    }
  }
  return directories;
}

// Walks the entries and writes them; returns the names of the files it wrote.
class Extraction {
 public:
  Extraction(archive* reader, const fs::path& output_dir, const platform::File& root,
             const Manifest& manifest, const ByteProgressFn& bytes)
      : reader_(reader),
        output_dir_(output_dir),
        root_(root),
        manifest_(manifest),
        directories_(directories_above(manifest)),
        bytes_(bytes),
        unpacked_(unpacked_size(manifest)) {}

  std::set<std::string> run() {
    archive_entry* entry = nullptr;
    for (;;) {
      const int rc = archive_read_next_header(reader_, &entry);
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
      // A warning means the archive contradicts itself (its central and local headers disagree
      // on the CRC or a size) and fails it; only a name that is not UTF-8 gets its own message.
      if (rc == ARCHIVE_WARN && platform::entry_name(entry)) {
        throw Error("Ошибка ZIP-архива");
      }
      take(entry);
    }
    if (archive_errno(reader_) != 0) throw Error("Ошибка ZIP-архива");
    return written_;
  }

 private:
  void take(archive_entry* entry) {
    const std::optional<std::string> read_name = platform::entry_name(entry);
    if (!read_name) throw Error("Имя ZIP не является UTF-8");
    std::string name = *read_name;
    const bool directory = archive_entry_filetype(entry) == AE_IFDIR;
    if (directory && !name.empty() && name.back() == '/') name.pop_back();
    if (!safe_name(name) || archive_entry_symlink(entry) != nullptr ||
        archive_entry_hardlink(entry) != nullptr) {
      throw Error("Небезопасный путь ZIP");
    }
    if (!seen_.insert(windows_name_key(name)).second) throw Error("Дублирующийся файл ZIP");
    const fs::path relative = p8(name);
    const fs::path destination = output_dir_ / relative;
    no_links(destination);
    if (directory) {
      if (!directories_.contains(name)) throw Error("Лишний файл или неверный размер в ZIP");
      in_parent(root_, relative,
                [](const platform::File& parent, const fs::path& leaf) { enter(parent, leaf); });
      archive_read_data_skip(reader_);
      return;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) throw Error("Недопустимый тип файла в ZIP");
    const auto listed = manifest_.files.find(name);
    if (listed == manifest_.files.end() || !archive_entry_size_is_set(entry) ||
        archive_entry_size(entry) < 0 ||
        static_cast<std::uint64_t>(archive_entry_size(entry)) != listed->second.size) {
      throw Error("Лишний файл или неверный размер в ZIP");
    }
    total_ += listed->second.size;
    if (total_ > kTotalLimit) throw Error("Пакет слишком большой");
    in_parent(root_, relative, [&](const platform::File& parent, const fs::path& leaf) {
      const platform::File out = platform::create_new_in(parent, leaf);
      if (!out) throw Error("Не удалось создать файл из архива");
      write_data(reader_, out, listed->second.size, [this](std::uint64_t block) {
        done_ += block;
        send_bytes(bytes_, done_, unpacked_);
      });
    });
    const auto [digest, size] = hash_file(destination, kTotalLimit);
    if (size != listed->second.size || digest != listed->second.sha256) {
      throw Error("Хеш распакованного файла неверен");
    }
    written_.insert(name);
  }

  archive* reader_;
  const fs::path& output_dir_;
  const platform::File& root_;
  const Manifest& manifest_;
  const std::set<std::string> directories_;
  std::set<std::u16string> seen_;
  std::set<std::string> written_;
  std::uint64_t total_ = 0;
  const ByteProgressFn& bytes_;
  const std::uint64_t unpacked_;  // what the whole package unpacks to
  std::uint64_t done_ = 0;        // of that, written so far
};

// Every manifest file must be a file this extraction wrote, still a plain file on disk (a file
// left in the directory from before does not count: its content was never checked).
void check_complete(const fs::path& output_dir, const Manifest& manifest,
                    const std::set<std::string>& written) {
  for (const auto& [name, info] : manifest.files) {
    const fs::path destination = output_dir / p8(name);
    no_links(destination);
    const auto attributes = platform::attributes(destination);
    if (!attributes) throw Error("В ZIP отсутствует обязательный файл");
    if (attributes->directory || attributes->reparse_point || attributes->special) {
      throw Error("Ожидался файл, обнаружен каталог/ссылка");
    }
    if (!written.contains(name)) throw Error("В ZIP отсутствует обязательный файл");
  }
}

}  // namespace

void extract_zip(const fs::path& zip, const fs::path& output_dir, const Manifest& manifest,
                 const ByteProgressFn& bytes) {
  regular(zip);
  ensure_dir(output_dir);
  const auto [digest, size] = hash_file(zip, kZipLimit);
  if (digest != manifest.sha256 || size != manifest.size) {
    throw Error("Хеш/размер ZIP не совпадает с подписанным манифестом");
  }
  const platform::File root = platform::open_directory(output_dir);
  if (!root) throw Error("Не удалось создать файл из архива");
  const std::optional<platform::Descriptor> opened = platform::Descriptor::reading(zip);
  if (!opened) throw Error("Не удалось открыть ZIP");
  Reader reader = open_reader(*opened);
  const std::set<std::string> written =
      Extraction(reader.get(), output_dir, root, manifest, bytes).run();
  check_complete(output_dir, manifest, written);
}

}  // namespace lumaret
