/*
 * Uses libarchive's wide-character names in both directions, with the `win` helpers converting
 * between them and UTF-8.
 */
#include "platform/archive_entry_name.h"

#include <archive_entry.h>

#include "platform/win_util.h"

namespace lumaret::platform {

bool set_archive_entry_name(archive_entry* entry, const std::string& utf8) {
  const std::optional<std::wstring> wide = win::wide(utf8);
  // Leaves before the entry is touched, which keeps its old name.
  if (!wide) return false;
  archive_entry_copy_pathname_w(entry, wide->c_str());
  return true;
}

std::optional<std::string> archive_entry_name(archive_entry* entry) {
  const wchar_t* wide = archive_entry_pathname_w(entry);
  if (wide == nullptr) return std::nullopt;
  return win::utf8(wide);
}

}  // namespace lumaret::platform
