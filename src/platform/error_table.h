#pragma once

#include <cstdint>
#include <optional>

namespace lumaret::platform {

// The errno value whose Windows number is `code` in the one mapping table (the first entry
// that maps to it); empty when no errno maps to it. For the POSIX text of a Windows number.
std::optional<int> errno_for_win32(std::uint32_t code);

}  // namespace lumaret::platform
