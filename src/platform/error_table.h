#pragma once

#include <cstdint>
#include <optional>

namespace lumaret::platform {

// The errno value whose Windows number is `code` in the one mapping table (the first entry
// that maps to it); empty when no errno maps to it. For the POSIX text of a Windows number.
std::optional<int> errno_for_win32(std::uint32_t code);

// The Windows number of a value of the standard library's system category, as this system
// numbers its errors: on Windows the value itself, on POSIX an errno, mapped.
std::uint32_t win32_from_system_value(int value);

}  // namespace lumaret::platform
