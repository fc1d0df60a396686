#include "support/makers/pe_maker.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace lumaret::test {

std::uint16_t machine_for(const std::string& arch) {
  if (arch == "amd64") return kMachineAmd64;
  if (arch == "386") return kMachine386;
  if (arch == "arm64") return kMachineArm64;
  throw std::invalid_argument("no PE machine for " + arch);
}

std::vector<unsigned char> pe_bytes(const PeHeader& header) {
  const std::size_t header_end = std::max<std::size_t>(64, std::size_t{header.pe_offset} + 6);
  std::vector<unsigned char> bytes(std::max(header_end, header.length), 0);
  std::copy(header.dos_magic.begin(), header.dos_magic.end(), bytes.begin());
  for (int i = 0; i < 4; ++i) bytes[60 + i] = (header.pe_offset >> (8 * i)) & 0xFF;
  if (std::size_t{header.pe_offset} + 6 <= bytes.size()) {
    std::copy(header.signature.begin(), header.signature.end(), bytes.begin() + header.pe_offset);
    bytes[header.pe_offset + 4] = header.machine & 0xFF;
    bytes[header.pe_offset + 5] = header.machine >> 8;
  }
  if (header.length != 0) bytes.resize(header.length);
  return bytes;
}

std::filesystem::path write_pe(const std::filesystem::path& path, const PeHeader& header) {
  const std::vector<unsigned char> bytes = pe_bytes(header);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// The header bytes hold no line feed, so the comment of the first line runs over all of them.
std::string pe_script(const std::string& arch, const std::string& script) {
  const std::vector<unsigned char> header = pe_bytes({.machine = machine_for(arch)});
  std::string line(header.begin(), header.end());
  const std::string assignment = "MZ=1 #";
  line.replace(0, assignment.size(), assignment);
  for (std::size_t i = assignment.size(); i < 60; ++i) line[i] = ' ';
  return line + "\n" + script;
}

}  // namespace lumaret::test
