#include "platform/shell_link.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/fault_injection.h"
#include "platform/last_error.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;

// The shortcut writer of the POSIX build, byte by byte (on Windows the system's own shell-link
// object writes the shortcut; platform/shell_link_win_test.cpp reads it back through it).

// A reader of the Shell Link binary format, written from the format's description alone, so a
// shortcut that it reads back is one any reader of the format understands.
class LinkReader {
 public:
  explicit LinkReader(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint32_t u16(std::size_t at) const { return byte(at) | byte(at + 1) << 8; }
  std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
  std::string raw(std::size_t at, std::size_t size) const {
    if (at + size > bytes_.size()) throw std::out_of_range("past the end of the link");
    return bytes_.substr(at, size);
  }
  std::string ansi_z(std::size_t at) const {
    std::string text;
    while (byte(at) != 0) text += static_cast<char>(byte(at++));
    return text;
  }
  std::u16string utf16_z(std::size_t at) const {
    std::u16string text;
    for (; u16(at) != 0; at += 2) text += static_cast<char16_t>(u16(at));
    return text;
  }
  // A StringData entry at `at`; moves `at` past it.
  std::u16string counted(std::size_t& at) const {
    const std::size_t count = u16(at);
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char16_t>(u16(at + 2 + 2 * i));
    at += 2 + 2 * count;
    return text;
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::uint32_t byte(std::size_t at) const {
    if (at >= bytes_.size()) throw std::out_of_range("past the end of the link");
    return static_cast<unsigned char>(bytes_[at]);
  }
  std::string bytes_;
};

// What a reader finds in a shortcut written by `save_shell_link`.
struct ParsedLink {
  std::uint32_t flags = 0;
  std::int32_t icon_index = 0;
  std::uint32_t show_command = 0;
  std::string local_base_path;          // the ANSI form
  std::u16string local_base_path_wide;  // the Unicode form
  std::u16string working_directory;
  std::u16string icon_location;
};

const std::string kClsid("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

ParsedLink parse(const std::string& bytes) {
  const LinkReader link(bytes);
  ParsedLink parsed;
  EXPECT_EQ(link.u32(0), 0x4Cu) << "header size";
  EXPECT_EQ(link.raw(4, 16), kClsid) << "link CLSID";
  parsed.flags = link.u32(20);
  parsed.icon_index = static_cast<std::int32_t>(link.u32(56));
  parsed.show_command = link.u32(60);

  // LinkInfo right after the header (no ID list: HasLinkTargetIDList is clear).
  const std::size_t info = 0x4C;
  const std::uint32_t info_size = link.u32(info);
  const std::uint32_t info_header = link.u32(info + 4);
  EXPECT_GE(info_header, 0x24u) << "LinkInfo header with Unicode offsets";
  EXPECT_EQ(link.u32(info + 8) & 1u, 1u) << "VolumeIDAndLocalBasePath";
  const std::size_t volume = info + link.u32(info + 12);
  EXPECT_EQ(link.u32(volume + 4), 3u) << "fixed drive";
  EXPECT_EQ(link.ansi_z(volume + link.u32(volume + 12)), "") << "volume label";
  parsed.local_base_path = link.ansi_z(info + link.u32(info + 16));
  EXPECT_EQ(link.u32(info + 20), 0u) << "no network location";
  EXPECT_EQ(link.ansi_z(info + link.u32(info + 24)), "") << "common path suffix";
  parsed.local_base_path_wide = link.utf16_z(info + link.u32(info + 28));
  EXPECT_EQ(link.utf16_z(info + link.u32(info + 32)), u"") << "Unicode common path suffix";

  // StringData in the format's order: only the working directory and the icon are present.
  std::size_t at = info + info_size;
  parsed.working_directory = link.counted(at);
  parsed.icon_location = link.counted(at);
  EXPECT_EQ(link.u32(at), 0u) << "terminal block";
  EXPECT_EQ(at + 4, link.size()) << "nothing after the terminal block";
  return parsed;
}

constexpr std::uint32_t kExpectedFlags = 0x02 | 0x10 | 0x40 | 0x80;

// A shortcut reads back with the strings it was given; the ANSI base path carries '?' for
// what is not ASCII while the Unicode one keeps every character.
TEST(ShellLinkTest, WritesAShortcutThatParsesBack) {
  struct Case {
    std::string target;
    std::string directory;
    std::int32_t icon_index;
    std::string ansi;
  };
  const Case cases[] = {
      {"/opt/Lumaret/Lumaret.exe", "/opt/Lumaret", 0, "/opt/Lumaret/Lumaret.exe"},
      {"C:\\Программы\\Lumaret.exe", "C:\\Программы", 3, "C:\\?????????\\Lumaret.exe"},
      {"/home/u/\xF0\x9F\x93\x85/Lumaret.exe", "/home/u/\xF0\x9F\x93\x85", 0,
       "/home/u/?/Lumaret.exe"},  // one character outside the BMP: two UTF-16 units, one '?'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const test::TempDir dir;
    const fs::path file = dir / "Lumaret.lnk";
    platform::ShellLink link;
    link.target = widen(c.target);
    link.working_directory = widen(c.directory);
    link.icon_location = widen(c.target);
    link.icon_index = c.icon_index;
    ASSERT_EQ(platform::save_shell_link(link, file), platform::ShellLinkResult::saved);

    const ParsedLink parsed = parse(test::read_text(file));
    EXPECT_EQ(parsed.flags, kExpectedFlags);
    EXPECT_EQ(parsed.icon_index, c.icon_index);
    EXPECT_EQ(parsed.show_command, 1u);
    EXPECT_EQ(parsed.local_base_path, c.ansi);
    EXPECT_EQ(narrow(parsed.local_base_path_wide), c.target);
    EXPECT_EQ(narrow(parsed.working_directory), c.directory);
    EXPECT_EQ(narrow(parsed.icon_location), c.target);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Saving replaces an existing shortcut; a failure at any step of the write leaves the old file
// exactly as it was, no temporary file beside it, and the system's error recorded.
TEST(ShellLinkTest, FailedSaveLeavesTheOldFile) {
  const test::TempDir dir;
  const fs::path file = dir.write("Lumaret.lnk", "old shortcut");
  platform::ShellLink link;
  link.target = u"/opt/Lumaret/Lumaret.exe";
  link.working_directory = u"/opt/Lumaret";
  link.icon_location = link.target;

  for (const fault::Operation operation : {fault::Operation::create, fault::Operation::write,
                                           fault::Operation::flush, fault::Operation::replace}) {
    SCOPED_TRACE(static_cast<int>(operation));
    platform::ShellLinkResult result;
    {
      const fault::Scoped failing({.nth = 1, .error_number = ENOSPC, .only = operation});
      result = platform::save_shell_link(link, file);
    }
    EXPECT_EQ(result, platform::ShellLinkResult::not_saved);
    EXPECT_EQ(platform::last_error(), 112u);
    EXPECT_EQ(test::read_text(file), "old shortcut");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  ASSERT_EQ(platform::save_shell_link(link, file), platform::ShellLinkResult::saved);
  EXPECT_EQ(narrow(parse(test::read_text(file)).local_base_path_wide), "/opt/Lumaret/Lumaret.exe");
}

}  // namespace
}  // namespace lumaret
