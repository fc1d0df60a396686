#include <string>

#include "platform/error_table.h"
#include "platform/last_error.h"
#include "platform/win_util.h"

// The thread's last error is the system's own GetLastError value: the layer's calls leave the
// number the failing Windows call set, and set one themselves only where they fail without
// calling the system (an empty argument list, a short write, a text that does not convert).
// Any other call of the system may change it too (a successful one often sets 0), so "nothing
// else changes it" holds only up to the caller's next call of the system.

namespace lumaret::platform {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::uint32_t last_error() { return GetLastError(); }

void set_last_error(std::uint32_t code) { SetLastError(code); }

std::uint32_t win32_from_system_value(int value) { return static_cast<std::uint32_t>(value); }

// The text lives in a per-thread buffer until the thread's next call.
const char* system_message(std::uint32_t code) {
  thread_local std::string message;
  const DWORD saved = GetLastError();
  win::LocalMemory<wchar_t> buffer;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer.pointer), 0, nullptr);
  std::optional<std::string> text;
  if (length > 0) text = win::utf8(std::wstring_view(buffer.pointer, length));
  message = text ? trimmed(*text) : std::string();
  if (message.empty()) message = "Unknown error";
  SetLastError(saved);
  return message.c_str();
}

}  // namespace lumaret::platform
