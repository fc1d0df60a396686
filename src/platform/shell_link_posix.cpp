#include "platform/shell_link.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"

// POSIX has no shell-link service: the shortcut is serialised here in the published Shell Link
// binary format, so the file is the one a Windows shell would write and read.

namespace lumaret::platform {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046 in its binary layout (the first three fields little
// endian).
constexpr std::array<unsigned char, 16> kLinkClsid = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kShowNormal = 1;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr std::uint32_t kDriveFixed = 3;
// A LinkInfo header with the two Unicode offsets.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdHeaderSize = 0x10;

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
  }
}

void put_zeros(Bytes& out, std::size_t count) { out.insert(out.end(), count, 0); }

void put_utf16(Bytes& out, const std::u16string& text) {
  for (char16_t unit : text) put16(out, static_cast<std::uint16_t>(unit));
}

// The ANSI form of the local base path: ASCII stays, every other code unit becomes '?', as a
// code page without the character would give it.
Bytes ansi(const std::u16string& text) {
  Bytes out;
  for (char16_t unit : text) {
    // A surrogate pair is one character: one '?' for both halves.
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
    out.push_back(unit < 0x80 ? static_cast<unsigned char>(unit) : '?');
  }
  return out;
}

Bytes header(const ShellLink& link) {
  Bytes out;
  put32(out, kHeaderSize);
  out.insert(out.end(), kLinkClsid.begin(), kLinkClsid.end());
  put32(out, kHasLinkInfo | kHasWorkingDir | kHasIconLocation | kIsUnicode);
  put32(out, 0);       // file attributes of the target: not recorded
  put_zeros(out, 24);  // creation, access and write times: not recorded
  put32(out, 0);       // file size of the target: not recorded
  put32(out, static_cast<std::uint32_t>(link.icon_index));
  put32(out, kShowNormal);
  put16(out, 0);       // no hot key
  put_zeros(out, 10);  // reserved
  return out;
}

// LinkInfo naming the target by its local base path on a fixed volume without a label.
Bytes link_info(const std::u16string& target) {
  const Bytes base_ansi = ansi(target);
  const std::uint32_t volume_offset = kLinkInfoHeaderSize;
  const std::uint32_t volume_size = kVolumeIdHeaderSize + 1;  // the empty label's NUL
  const std::uint32_t base_offset = volume_offset + volume_size;
  const auto suffix_offset = static_cast<std::uint32_t>(base_offset + base_ansi.size() + 1);
  const std::uint32_t base_unicode_offset = suffix_offset + 1;
  const auto suffix_unicode_offset =
      static_cast<std::uint32_t>(base_unicode_offset + 2 * (target.size() + 1));
  const std::uint32_t total = suffix_unicode_offset + 2;

  Bytes out;
  put32(out, total);
  put32(out, kLinkInfoHeaderSize);
  put32(out, kVolumeIdAndLocalBasePath);
  put32(out, volume_offset);
  put32(out, base_offset);
  put32(out, 0);  // no network location
  put32(out, suffix_offset);
  put32(out, base_unicode_offset);
  put32(out, suffix_unicode_offset);
  put32(out, volume_size);
  put32(out, kDriveFixed);
  put32(out, 0);  // drive serial number: unknown
  put32(out, kVolumeIdHeaderSize);
  out.push_back(0);  // empty volume label
  out.insert(out.end(), base_ansi.begin(), base_ansi.end());
  out.push_back(0);
  out.push_back(0);  // empty common path suffix
  put_utf16(out, target);
  put16(out, 0);
  put16(out, 0);  // empty common path suffix, UTF-16
  return out;
}

// A StringData entry: the count of UTF-16 code units, then the units without a terminator.
bool put_counted(Bytes& out, const std::u16string& text) {
  if (text.size() > 0xFFFF) return false;
  put16(out, static_cast<std::uint16_t>(text.size()));
  put_utf16(out, text);
  return true;
}

bool serialise(const ShellLink& link, Bytes& out) {
  out = header(link);
  const Bytes info = link_info(link.target);
  out.insert(out.end(), info.begin(), info.end());
  if (!put_counted(out, link.working_directory)) return false;
  if (!put_counted(out, link.icon_location)) return false;
  put32(out, 0);  // terminal extra-data block
  return true;
}

bool temporary_name(const fs::path& file, fs::path& result) {
  unsigned char random[16];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    set_last_errno(errno);
    return false;
  }
  std::string name = ".lumaret-tmp-";
  char digits[3];
  for (unsigned char byte : random) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    name += digits;
  }
  result = file.parent_path() / name;
  return true;
}

// Keeps the error of the failed step when the clean-up after it changes the last error.
bool abandon(const fs::path& temporary) {
  const std::uint32_t error = last_error();
  remove_file(temporary);
  set_last_error(error);
  return false;
}

bool write_file(const fs::path& file, const Bytes& bytes) {
  fs::path temporary;
  if (!temporary_name(file, temporary)) return false;
  File out = create_new(temporary);
  if (!out) return false;
  if (!write(out, bytes.data(), bytes.size()) || !flush(out)) return abandon(temporary);
  out.close();
  if (!replace(temporary, file)) return abandon(temporary);
  return true;
}

}  // namespace

ShellLinkResult save_shell_link(const ShellLink& link, const fs::path& file) {
  if (link.icon_location.size() > 0xFFFF) {
    set_last_errno(EINVAL);
    return ShellLinkResult::icon_refused;
  }
  Bytes bytes;
  if (!serialise(link, bytes)) {
    set_last_errno(EINVAL);
    return ShellLinkResult::not_saved;
  }
  return write_file(file, bytes) ? ShellLinkResult::saved : ShellLinkResult::not_saved;
}

}  // namespace lumaret::platform
