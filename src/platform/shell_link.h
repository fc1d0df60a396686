#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaret::platform {

// A shortcut file: what it opens, where that program starts and which icon it shows. Texts are
// UTF-16, as the shortcut stores them; the paths are absolute.
struct ShellLink {
  std::u16string target;             // the file the shortcut opens
  std::u16string working_directory;  // the current directory the target starts in
  std::u16string icon_location;      // the file that holds the icon
  std::int32_t icon_index = 0;       // which icon of that file
};

// How writing a shortcut ended; each failure names the step that failed, so the caller can say
// which one: the shell-link service could not be initialised, the shell-link object could not
// be created, the icon was refused, or the file could not be written.
enum class ShellLinkResult { saved, service_unavailable, not_created, icon_refused, not_saved };

// Writes the shortcut to `file` in the Shell Link binary format, replacing a file there: the
// 76-byte header (the shell link CLSID, flags for link info, working directory, icon location
// and Unicode strings, the icon index, "show normal"), the target as the local base path of a
// LinkInfo structure (ANSI with '?' for what is not ASCII, and in full as UTF-16), the working
// directory and the icon location as counted UTF-16 strings, and the terminal extra-data
// block. The file is written to a temporary name beside `file`, flushed and moved over it, so
// after a failure `file` is as it was. A failure of the system records the last error
// (platform/last_error.h). Any thread.
ShellLinkResult save_shell_link(const ShellLink& link, const std::filesystem::path& file);

}  // namespace lumaret::platform
