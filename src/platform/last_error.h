#pragma once

#include <cstdint>
#include <optional>
#include <system_error>

namespace lumaret::platform {

// The calling thread's last system error, in Windows numbering. Every call of the platform
// layer that fails records its error here before it returns; nothing else changes it, so a
// caller reads it right after the failing call. Thread-local: each thread sees its own value.
std::uint32_t last_error();

// Records `code` (Windows numbering) as the calling thread's last error.
void set_last_error(std::uint32_t code);

// Records the error of a failed POSIX call, given as an errno value, after mapping it.
void set_last_errno(int error_number);

// The errno value that the calling thread's last error was recorded from by `set_last_errno`
// (every failed POSIX call, and the fault seam's plans on both builds), while the last error
// is still the Windows number it mapped to; 0 otherwise. It tells apart the errors that one
// Windows number stands for (EBUSY and ETXTBSY are both a sharing violation).
int last_errno();

// The Windows number for an errno value: ENOENT 2, ENOTDIR 3, EACCES and EPERM 5, EEXIST 80,
// ENOSPC 112, EBUSY 32, EXDEV 17, EINVAL 87, and the others of the table in the
// implementation. An errno without an entry maps to 31 (ERROR_GEN_FAILURE), so an unknown
// failure is never mistaken for success or for "not found".
std::uint32_t win32_from_errno(int error_number);

// The Windows number of a standard library error code: an errno value (the generic category)
// mapped as `win32_from_errno`, a value of the system category as this system numbers its
// errors (Windows: its own number; POSIX: an errno, mapped). Empty for any other category.
std::optional<std::uint32_t> win32_from_error_code(const std::error_code& code);

// The system's text for a Windows error number, as FormatMessage would give it (here: the
// text of the errno that maps to it). Never empty, never throws.
const char* system_message(std::uint32_t code);

}  // namespace lumaret::platform
