#include "platform/command_line.h"

#include "platform/win_util.h"

#include <shellapi.h>

// Windows keeps the command line itself: it is read with GetCommandLineW and split with
// CommandLineToArgvW, and `argc` and `argv` are not used. Each argument is converted to UTF-8
// strictly; an argument that is not valid UTF-16 makes the whole line unreadable (error 1113)
// rather than reach the program altered.

namespace lumaret::platform {

std::optional<std::vector<std::string>> command_line(int, char**) {
  int count = 0;
  win::LocalMemory<wchar_t*> arguments;
  arguments.pointer = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments.pointer == nullptr) return std::nullopt;
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> argument = win::utf8(arguments.pointer[i]);
    if (!argument) return std::nullopt;
    result.push_back(std::move(*argument));
  }
  return result;
}

}  // namespace lumaret::platform
