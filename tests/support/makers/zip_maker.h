#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::test {

// One entry of a test ZIP, made with one of the makers and changed with the modifiers, e.g.
// `ZipEntry::file("a.bin", data).store().declare_size(10)`.
struct ZipEntry {
  enum class Kind { file, directory, symlink };

  static ZipEntry file(std::string name, std::string data);
  static ZipEntry directory(std::string name);  // give the name its trailing "/"
  static ZipEntry symlink(std::string name, std::string target);

  // Store the data instead of deflating it.
  ZipEntry store() const;
  // Hostile variants, patched into the written headers: a size other than the data's length,
  // written as the entry's uncompressed size;
  ZipEntry declare_size(std::uint64_t size) const;
  // name bytes written instead of `name` (same length), e.g. bytes that are not UTF-8;
  ZipEntry raw_name(std::string bytes) const;
  // Unix file type and permission bits written instead of the entry's own (e.g. a FIFO's).
  ZipEntry unix_mode(std::uint32_t mode) const;
  // Headers that disagree: the central directory carries this uncompressed size while the
  // local header keeps the data's own;
  ZipEntry central_size(std::uint64_t size) const;
  // the central directory carries another CRC-32 while the local header carries the data's own
  // (which it otherwise leaves to the data descriptor).
  ZipEntry central_crc_differs() const;

  std::string name;  // UTF-8, stored as given
  std::string data;  // a file's content, or a symbolic link's target
  Kind kind = Kind::file;
  bool stored = false;
  std::optional<std::uint64_t> declared_size;
  std::optional<std::string> name_bytes;
  std::optional<std::uint32_t> mode;
  std::optional<std::uint64_t> central_only_size;
  bool crc_differs = false;
};

// Writes the entries, in order, as a ZIP file at `path` with libarchive's writer (UTF-8 names,
// Unix permissions); replaces an existing file. Throws std::runtime_error on any failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// `size` bytes of a fixed pseudo-random pattern that compresses poorly; `seed` varies it.
std::string pattern_data(std::size_t size, unsigned seed = 1);

}  // namespace lumaret::test
