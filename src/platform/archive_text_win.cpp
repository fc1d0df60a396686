/*
 * Exchanges names with libarchive as UTF-16, and turns ANSI bytes into UTF-8 by way of UTF-16.
 */
#include "platform/archive_text.h"

#include <archive_entry.h>

#include "platform/win_util.h"

namespace lumaret::platform {

bool set_entry_name(archive_entry* entry, const std::string& name) {
  const std::optional<std::wstring> wide = win::wide(name);
  if (!wide) return false;
  archive_entry_copy_pathname_w(entry, wide->c_str());
  return true;
}

std::optional<std::string> entry_name(archive_entry* entry) {
  const wchar_t* name = archive_entry_pathname_w(entry);
  if (name == nullptr) {
    SetLastError(win::kNoUnicodeTranslation);
    return std::nullopt;
  }
  return win::utf8(name);
}

std::optional<std::string> from_ansi_code_page(const std::string& bytes) {
  // The system call takes its length as an `int`.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // A zero length makes the conversion call fail, so empty input is answered here.
  if (bytes.empty()) return std::string();
  const int length = static_cast<int>(bytes.size());
  // Without a buffer the call only counts the units needed. The explicit length means no
  // terminator is expected or counted.
  const int needed =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, text.data(),
                          needed) != needed) {
    return std::nullopt;
  }
  return win::utf8(text);
}

}  // namespace lumaret::platform
