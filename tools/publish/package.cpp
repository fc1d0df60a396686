/*
 * Turns a folder or a map of named contents into a ZIP held in memory and a manifest that
 * describes it. `read_folder` produces the map, `make_zip` streams it through libarchive into one
 * string, and `make_package` digests the finished bytes and builds the manifest around that
 * digest. Nothing is written to disk here; the result is handed back to the caller. A libarchive
 * failure at any step becomes one `Error`, and the owning pointers release its objects on every
 * way out.
 */
#include "publish/package.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/archive_text.h"

namespace lumaret::publish {
namespace fs = std::filesystem;

namespace {

// `read_folder` uses this as a budget for the whole folder, not for each file.
constexpr std::uint64_t kFolderLimit = 0x40000000;  // 1 GiB, the largest package there is

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Returning the full size tells libarchive that the whole block was taken; a smaller count would
// make it offer the rest again.
la_ssize_t append(archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// libarchive's codes grow more negative with severity, so success and plain warnings pass while
// failed and fatal results throw.
void check(int result) {
  if (result < ARCHIVE_WARN) throw Error("Не удалось создать ZIP");
}

}  // namespace

// The reference points into `manifest`, so it holds only as long as the package lives and that
// member is left unchanged.
const std::string& Package::sha256() const {
  return manifest.at("sha256").get_ref<const std::string&>();
}

std::string make_zip(const std::map<std::string, std::string>& files) {
  // `zip` must be declared before `writer`: when an exception unwinds, freeing the writer may
  // still close the archive and call `append`, which needs the string alive.
  std::string zip;
  std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
  if (!writer) throw Error("Не удалось создать ZIP");
  check(archive_write_set_format_zip(writer.get()));
  check(archive_write_zip_set_compression_deflate(writer.get()));
  check(archive_write_set_options(writer.get(), "hdrcharset=UTF-8"));
  // Small blocks, written out as they come: the whole archive ends up in `zip`.
  check(archive_write_set_bytes_in_last_block(writer.get(), 1));
  check(archive_write_open(writer.get(), &zip, nullptr, &append, nullptr));
  for (const auto& [name, content] : files) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    if (!entry || !platform::set_entry_name(entry.get(), name)) {
      throw Error("Не удалось создать ZIP");
    }
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    // A fixed time instead of the current one keeps the build time out of the bytes, so packing
    // the same files again with the same libraries gives the same digest and therefore the same
    // URL.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    check(archive_write_header(writer.get(), entry.get()));
    // An empty file is complete with its header, so no data call is made for it.
    if (!content.empty() && archive_write_data(writer.get(), content.data(), content.size()) !=
                                static_cast<la_ssize_t>(content.size())) {
      throw Error("Не удалось создать ZIP");
    }
    check(archive_write_finish_entry(writer.get()));
  }
  // Closing writes the central directory, without which the ZIP is incomplete. It is done
  // explicitly because the deleter ignores the result.
  check(archive_write_close(writer.get()));
  return zip;
}

Package make_package(const PackageSpec& spec) {
  Package package;
  package.zip = make_zip(spec.files);
  // The digest covers the finished ZIP, so it can be taken only after the archive is closed.
  const std::string digest = lumaret::sha256(package.zip);
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, content] : spec.files) {
    files[name] = {{"sha256", lumaret::sha256(content)}, {"size", content.size()}};
  }
  package.manifest = {
      {"schema", 1},
      {"component", spec.component},
      {"version", spec.version},
      {"kind", spec.kind},
      {"channel", spec.channel},
      {"platform", "windows"},
      {"arch", spec.arch},
      {"sha256", digest},
      {"size", package.zip.size()},
      {"published_at", format_rfc3339(spec.published_at != 0 ? spec.published_at : now_epoch())},
      {"url", "/api/v1/setup/files/" + digest + ".zip"},
      {"files", std::move(files)},
  };
  return package;
}

std::map<std::string, std::string> read_folder(const fs::path& folder) {
  // The folder itself is checked here, since the loop sees only the entries below it.
  no_links(folder);
  std::map<std::string, std::string> files;
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // This test comes first because `is_directory` and `is_regular_file` follow links and would
    // accept a link to either.
    if (entry.is_symlink()) throw Error("Ссылка/reparse point в пути запрещена");
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) throw Error("Недопустимый тип файла в каталоге пакета");
    // Each file may use what the earlier ones left: after 0x30000000 bytes, the next file may hold
    // at most 0x10000000.
    const std::vector<unsigned char> bytes = read_file(entry.path(), kFolderLimit - total);
    total += bytes.size();
    // The name in UTF-8 with "/" separators, checked as every path text is.
    const fs::path name(entry.path().lexically_relative(folder).generic_u8string());
    files[path_utf8(name)] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

}  // namespace lumaret::publish
