#include <archive.h>

#include <string>

#include "backup/backup.h"
#include "core/text.h"
#include "platform/archive_text.h"
#include "platform/last_error.h"

namespace lumaret {

namespace {

constexpr std::size_t kSystemMessageLimit = 512;

bool valid_utf8(const std::string& text) {
  try {
    widen(text);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// libarchive's description as UTF-8: as it stands when it is UTF-8, else read in the system's
// ANSI code page, where libarchive writes the names it quotes on Windows.
std::string description(const char* text) {
  if (text == nullptr) return "без описания";
  const std::string bytes(text);
  if (valid_utf8(bytes)) return bytes;
  return platform::from_ansi_code_page(bytes).value_or("описание недоступно");
}

// At most `limit` characters, cut before a character never inside one; trailing line breaks
// removed.
std::string trimmed_message(std::string text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && ++characters > limit) {
      text.resize(i);
      break;
    }
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

void check(struct archive* archive, int status, const std::string& stage, const std::string& name) {
  if (status == ARCHIVE_OK) return;
  std::string text = "Резервная копия: " + stage;
  if (!name.empty()) text += " [" + name + "]";
  text += " (libarchive " + std::to_string(status) + ", errno " +
          std::to_string(archive_errno(archive)) +
          "): " + description(archive_error_string(archive));
  throw Error(text);
}

Error win32_error(const std::string& stage, std::uint32_t code, const std::filesystem::path& path) {
  return Error("Резервная копия: " + stage + " [" + path_utf8(path) + "] (Win32 " +
               std::to_string(code) +
               "): " + trimmed_message(platform::system_message(code), kSystemMessageLimit));
}

}  // namespace lumaret
