#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumaret::platform {

// From this length on a Windows path is handed to the system in its extended form. The classic
// limit is MAX_PATH, 260 units with the terminating null, and a directory must leave room for a
// file name in the 8.3 form within it (12 units), so 248 units is the first length that some
// Win32 call refuses in its plain form.
inline constexpr std::size_t kLongPathFrom = 248;

// The spelling of the Windows path `path` that Win32 calls take whatever its length.
//
// A path whose absolute, normalised form is shorter than `kLongPathFrom` is returned exactly as
// given: the system normalises it itself, as it always has. A longer one is normalised here as
// the system normalises a plain path, since the extended form turns that off: `/` becomes `\`,
// runs of separators fold into one, `.` segments go, `..` takes the segment before it away
// (never the root), a segment that ends in a single dot loses it, and the last segment loses its
// trailing dots and spaces. It is then prefixed: `\\?\C:\...` for a drive path,
// `\\?\UNC\server\share\...` for a UNC path.
//
// A relative path is taken relative to `current_directory` (an absolute, normalised path as
// GetCurrentDirectoryW gives it), a rooted one (`\x`) relative to the root of that directory,
// and a drive-relative one (`C:x`) relative to that directory when it lies on the same drive and
// to the drive's root otherwise. A path that already names the system's device or extended
// namespace (`\\?\`, `\\.\`, `\??\`), and one that cannot be made absolute (relative with an
// empty `current_directory`, a UNC path without its share), is returned unchanged.
//
// Pure and platform-free (wide text on both builds); any thread.
std::wstring extended_path(std::wstring_view path, std::wstring_view current_directory);

}  // namespace lumaret::platform
