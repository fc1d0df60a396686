/*
 * Hands names to and from libarchive as UTF-8, and records an error itself wherever it returns
 * nothing.
 */
#include "platform/archive_text.h"

#include <archive_entry.h>

#include "platform/last_error.h"

namespace lumaret::platform {

namespace {
constexpr std::uint32_t kNoUnicodeTranslation = 1113;
}

bool set_entry_name(archive_entry* entry, const std::string& name) {
  // The name is passed as a C string, so it ends at the first zero byte.
  archive_entry_set_pathname_utf8(entry, name.c_str());
  return true;
}

std::optional<std::string> entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) {
    set_last_error(kNoUnicodeTranslation);
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> from_ansi_code_page(const std::string&) {
  set_last_error(kNoUnicodeTranslation);
  return std::nullopt;
}

}  // namespace lumaret::platform
