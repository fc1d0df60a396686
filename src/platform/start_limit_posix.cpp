#include "platform/start_limit.h"

namespace lumaret::platform {

std::optional<std::size_t> start_path_limit() { return std::nullopt; }

// Each byte that begins a character is one unit, one that begins a four-byte sequence (a
// character beyond U+FFFF, a surrogate pair in UTF-16) two; continuation bytes add nothing.
std::size_t utf16_units(const std::filesystem::path& path) {
  std::size_t units = 0;
  for (const char byte : path.native()) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0) == 0x80) continue;
    units += value >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace lumaret::platform
