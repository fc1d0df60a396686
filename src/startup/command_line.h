#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumaret {

// The command line as UTF-16 arguments, element 0 the program name. `argc` and `argv` are those
// `main` received (see `platform::command_line`). Throws `Error` "Не удалось прочитать командную
// строку" when the system cannot give the arguments or one of them is not valid UTF-8, since
// such an argument cannot be represented exactly. Main thread.
std::vector<std::u16string> read_command_line(int argc, char** argv);

// An argument as a path, converted exactly; an empty argument gives an empty path. Throws
// `Error` "Неверная строка UTF-16" for an unpaired surrogate. Any thread.
std::filesystem::path argument_path(const std::u16string& argument);

}  // namespace lumaret
