#include "platform/archive_entry_name.h"

#include <archive_entry.h>

namespace lumaret::platform {

bool set_archive_entry_name(archive_entry* entry, const std::string& utf8) {
  archive_entry_set_pathname_utf8(entry, utf8.c_str());
  return true;
}

}  // namespace lumaret::platform
