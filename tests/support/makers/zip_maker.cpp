#include "support/makers/zip_maker.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

#include "platform/archive_text.h"
#include "support/platform/temp_dir.h"

namespace lumaret::test {
namespace {

namespace fs = std::filesystem;

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

void check(int rc, archive* a, const std::string& what) {
  if (rc != ARCHIVE_OK) {
    const char* detail = archive_error_string(a);
    throw std::runtime_error("zip maker: " + what + ": " + (detail ? detail : "?"));
  }
}

la_ssize_t append_block(archive*, void* zip, const void* block, std::size_t size) {
  static_cast<std::string*>(zip)->append(static_cast<const char*>(block), size);
  return static_cast<la_ssize_t>(size);
}

void write_entry(archive* a, const ZipEntry& item) {
  check(item.stored ? archive_write_zip_set_compression_store(a)
                    : archive_write_zip_set_compression_deflate(a),
        a, "compression");
  Entry entry(archive_entry_new(), archive_entry_free);
  if (!platform::set_entry_name(entry.get(), item.name)) {
    throw std::runtime_error("zip maker: name is not UTF-8: " + item.name);
  }
  archive_entry_set_mtime(entry.get(), 1700000000, 0);
  switch (item.kind) {
    case ZipEntry::Kind::file:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
      break;
    case ZipEntry::Kind::directory:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
      archive_entry_set_size(entry.get(), 0);
      break;
    case ZipEntry::Kind::symlink:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_perm(entry.get(), 0777);
      archive_entry_set_symlink_utf8(entry.get(), item.data.c_str());
      break;
  }
  check(archive_write_header(a, entry.get()), a, "header of " + item.name);
  if (item.kind == ZipEntry::Kind::file && !item.data.empty()) {
    const la_ssize_t written = archive_write_data(a, item.data.data(), item.data.size());
    if (written != static_cast<la_ssize_t>(item.data.size())) check(ARCHIVE_FATAL, a, "data");
  }
}

std::uint32_t u16_at(const std::string& z, std::size_t at) {
  return static_cast<unsigned char>(z.at(at)) | static_cast<unsigned char>(z.at(at + 1)) << 8;
}

std::uint32_t u32_at(const std::string& z, std::size_t at) {
  return u16_at(z, at) | u16_at(z, at + 2) << 16;
}

void put_u32(std::string& z, std::size_t at, std::uint64_t value) {
  if (value > 0xFFFFFFFFu) throw std::runtime_error("zip maker: declared size too large");
  for (int i = 0; i < 4; ++i) z.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Rewrites the uncompressed size (local header, data descriptor, central directory), the Unix
// mode (central directory), the name bytes (local header, central directory) and the headers
// meant to disagree of the entries that ask for it. The writer's
// layout: no archive comment, a 16-byte data descriptor with signature after every entry.
void patch(std::string& z, const std::vector<ZipEntry>& entries) {
  const std::size_t end = z.size() - 22;
  if (u32_at(z, end) != 0x06054b50) throw std::runtime_error("zip maker: no end record");
  std::size_t central = u32_at(z, end + 16);
  for (const ZipEntry& item : entries) {
    if (u32_at(z, central) != 0x02014b50) throw std::runtime_error("zip maker: bad directory");
    const std::size_t name_length = u16_at(z, central + 28);
    const std::size_t record_length =
        46 + name_length + u16_at(z, central + 30) + u16_at(z, central + 32);
    const std::size_t local = u32_at(z, central + 42);
    const std::size_t data = local + 30 + u16_at(z, local + 26) + u16_at(z, local + 28);
    if (item.declared_size) {
      put_u32(z, central + 24, *item.declared_size);
      if (u32_at(z, local + 22) != 0) put_u32(z, local + 22, *item.declared_size);
      const std::size_t descriptor = data + u32_at(z, central + 20);
      if (u32_at(z, descriptor) == 0x08074b50) put_u32(z, descriptor + 12, *item.declared_size);
    }
    if (item.central_only_size) put_u32(z, central + 24, *item.central_only_size);
    if (item.crc_differs) {
      put_u32(z, local + 14, u32_at(z, central + 16));
      put_u32(z, central + 16, u32_at(z, central + 16) ^ 0xFFFFFFFFu);
    }
    if (item.mode) put_u32(z, central + 38, std::uint64_t{*item.mode} << 16);
    if (item.name_bytes) {
      if (item.name_bytes->size() != name_length) {
        throw std::runtime_error("zip maker: raw name must have the length of the name");
      }
      z.replace(central + 46, name_length, *item.name_bytes);
      z.replace(local + 30, name_length, *item.name_bytes);
    }
    central += record_length;
  }
}

}  // namespace

ZipEntry ZipEntry::file(std::string name, std::string data) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}

ZipEntry ZipEntry::directory(std::string name) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.kind = Kind::directory;
  return entry;
}

ZipEntry ZipEntry::symlink(std::string name, std::string target) {
  ZipEntry entry = file(std::move(name), std::move(target));
  entry.kind = Kind::symlink;
  return entry;
}

ZipEntry ZipEntry::store() const {
  ZipEntry entry = *this;
  entry.stored = true;
  return entry;
}

ZipEntry ZipEntry::declare_size(std::uint64_t size) const {
  ZipEntry entry = *this;
  entry.declared_size = size;
  return entry;
}

ZipEntry ZipEntry::raw_name(std::string bytes) const {
  ZipEntry entry = *this;
  entry.name_bytes = std::move(bytes);
  return entry;
}

ZipEntry ZipEntry::unix_mode(std::uint32_t value) const {
  ZipEntry entry = *this;
  entry.mode = value;
  return entry;
}

ZipEntry ZipEntry::central_size(std::uint64_t size) const {
  ZipEntry entry = *this;
  entry.central_only_size = size;
  return entry;
}

ZipEntry ZipEntry::central_crc_differs() const {
  ZipEntry entry = *this;
  entry.crc_differs = true;
  return entry;
}

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  std::string bytes;
  {
    Writer writer(archive_write_new(), archive_write_free);
    if (!writer) throw std::runtime_error("zip maker: no writer");
    check(archive_write_set_format_zip(writer.get()), writer.get(), "format");
    // Names are written as UTF-8 whatever this process's code page.
    check(archive_write_set_options(writer.get(), "hdrcharset=UTF-8"), writer.get(), "charset");
    // Small blocks, written out as they come: the whole archive ends up in `bytes`.
    check(archive_write_set_bytes_in_last_block(writer.get(), 1), writer.get(), "blocks");
    check(archive_write_open(writer.get(), &bytes, nullptr, append_block, nullptr), writer.get(),
          "open");
    for (const ZipEntry& item : entries) write_entry(writer.get(), item);
    check(archive_write_close(writer.get()), writer.get(), "close");
  }
  patch(bytes, entries);
  write_bytes(path, bytes);
}

std::string pattern_data(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::uint32_t state = 2463534242u ^ seed;
  for (char& c : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return data;
}

}  // namespace lumaret::test
