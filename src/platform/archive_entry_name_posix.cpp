/*
 * Passes names through libarchive's UTF-8 accessors in both directions, copying what is read into
 * an owned string.
 */
#include "platform/archive_entry_name.h"

#include <archive_entry.h>

namespace lumaret::platform {

bool set_archive_entry_name(archive_entry* entry, const std::string& utf8) {
  archive_entry_set_pathname_utf8(entry, utf8.c_str());
  return true;
}

std::optional<std::string> archive_entry_name(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  // Building a `std::string` from null is undefined.
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8);
}

}  // namespace lumaret::platform
