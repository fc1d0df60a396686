#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumaret {

// The command line as the system gives it (see `platform::command_line`), element 0 the program
// name, its UTF-8 not checked yet. `argc` and `argv` are those `main` received. Throws `Error`
// "Не удалось прочитать командную строку" when the system cannot give the arguments. Main
// thread.
std::vector<std::string> raw_command_line(int argc, char** argv);

// The arguments as UTF-16. Throws `Error` "Не удалось прочитать командную строку" when one of
// them is not valid UTF-8, since such an argument cannot be represented exactly. Pure.
std::vector<std::u16string> utf16_arguments(const std::vector<std::string>& raw);

// `utf16_arguments` of `raw_command_line`, with the failures of both. Main thread.
std::vector<std::u16string> read_command_line(int argc, char** argv);

// An argument as a path, converted exactly; an empty argument gives an empty path. Throws
// `Error` "Неверная строка UTF-16" for an unpaired surrogate. Any thread.
std::filesystem::path argument_path(const std::u16string& argument);

// A directory argument as a path: `argument_path` of it without one closing double quote. A
// batch file that passes "%~dp0" hands over a directory that ends in a backslash, and the
// system's splitting reads that backslash and the closing quote as a quote inside the argument
// ("C:\x y\" arrives as C:\x y"); a quote is never part of a Windows name, so it goes, and the
// directory is the one meant. Throws as `argument_path`. Any thread.
std::filesystem::path directory_argument(std::u16string argument);

}  // namespace lumaret
