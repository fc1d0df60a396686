#include "platform/command_line.h"

#include "platform/win_util.h"

#include <shellapi.h>

// Windows keeps the command line itself: it is read with GetCommandLineW and split with
// CommandLineToArgvW, and `argc` and `argv` are not used. Each argument is handed over as
// bytes that nobody has checked yet, as the header says: valid UTF-16 becomes its UTF-8, and an
// unpaired surrogate becomes the three bytes UTF-8 would give its code point if it were one
// (0xED 0xA0..0xBF ...), which no valid UTF-8 contains. So the later strict conversion refuses
// exactly those arguments, while the start-up can still see "--self-test" beside them.

namespace lumaret::platform {
namespace {

bool high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_code_point(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The UTF-8 of `text`, an unpaired surrogate encoded as if it were a code point.
std::string unchecked_utf8(std::wstring_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t point = text[i];
    if (high_surrogate(text[i]) && i + 1 < text.size() && low_surrogate(text[i + 1])) {
      point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_code_point(out, point);
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> command_line(int, char**) {
  int count = 0;
  win::LocalMemory<wchar_t*> arguments;
  arguments.pointer = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments.pointer == nullptr) return std::nullopt;
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) result.push_back(unchecked_utf8(arguments.pointer[i]));
  return result;
}

}  // namespace lumaret::platform
