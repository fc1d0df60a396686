#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumaret::platform {

// Facts about the running process and its machine. Failures record the last error
// (platform/last_error.h) and return an empty optional or false; nothing throws for a failure
// of the system. Any thread.

// The value of an environment variable; empty when it is not set (error 203).
std::optional<std::string> environment_variable(const std::string& name);

// The directory for temporary files: TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temp_directory();

// The absolute path of the running executable.
std::optional<std::filesystem::path> executable_path();

// Bytes available to this user on the volume that holds `directory`.
std::optional<std::uint64_t> free_space(const std::filesystem::path& directory);

// Whether this process may create and delete files in `directory` (false with the error
// recorded, for example 5 for access denied or 2 when it does not exist).
bool directory_writable(const std::filesystem::path& directory);

// Whether this process may create a subdirectory in `directory`, the right a directory that
// does not exist yet needs of its nearest existing ancestor (false with the error recorded, as
// `directory_writable`). Windows keeps it apart from the right to create files: on a drive root
// a standard user may create folders (then owned, and so writable, by that user) but no
// files. POSIX has one right for both, so there it is `directory_writable`.
bool subdirectory_creatable(const std::filesystem::path& directory);

// Whether a window can be shown at all: a display server is named (DISPLAY or
// WAYLAND_DISPLAY) or a window platform is chosen explicitly (QT_QPA_PLATFORM). Without one the
// window library would end the process as it starts; callers report on standard error instead.
bool display_available();

// The local date and time to the second (GetLocalTime; on POSIX `localtime_r` of the clock).
struct LocalTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_time();

// The local date and time of the Unix time `seconds`, in the time zone's rules for that date;
// all zero when the system cannot convert it (before 1601 on Windows, for example).
LocalTime local_time(std::int64_t seconds);

}  // namespace lumaret::platform
