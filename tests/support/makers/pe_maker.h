#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumaret::test {

// Machine fields of the PE header.
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMachine386 = 0x014C;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;

// The machine field for "amd64", "386" or "arm64"; throws std::invalid_argument otherwise.
std::uint16_t machine_for(const std::string& arch);

// The shape of a PE-headed file. The defaults give a valid header for amd64: "MZ", the PE
// offset 64 at byte 60, then "PE\0\0" and the machine field. Every field can be spoiled.
struct PeHeader {
  std::uint16_t machine = kMachineAmd64;
  std::uint32_t pe_offset = 64;                      // the value stored at byte 60
  std::string dos_magic = "MZ";                      // the first two bytes
  std::string signature = std::string("PE\0\0", 4);  // the four bytes at the PE offset
  // The file's length; 0 makes it end right after the machine field (at least 64 bytes).
  // A shorter length cuts the header off.
  std::size_t length = 0;
};

// The bytes of such a file; bytes not named by the header are zero.
std::vector<unsigned char> pe_bytes(const PeHeader& header);

// Writes `pe_bytes(header)` to `path` (replacing it) and returns the path; throws
// std::runtime_error when the file cannot be written.
std::filesystem::path write_pe(const std::filesystem::path& path, const PeHeader& header = {});

// A PE-headed shell script, the form of this project's test programs on POSIX: the first line
// is the shell assignment "MZ=1" followed by a comment that holds the PE offset, the PE
// signature and the machine field of `arch`, the rest is `script`. The system refuses it as
// having no binary format, so only a test build, which runs such a file through the shell,
// starts it. Throws std::invalid_argument for an unknown architecture.
std::string pe_script(const std::string& arch, const std::string& script);

}  // namespace lumaret::test
