#include "startup/command_line.h"

#include "core/errors.h"
#include "core/text.h"
#include "platform/command_line.h"

namespace lumaret {

std::vector<std::string> raw_command_line(int argc, char** argv) {
  auto raw = platform::command_line(argc, argv);
  if (!raw) throw Error("Не удалось прочитать командную строку");
  return std::move(*raw);
}

std::vector<std::u16string> utf16_arguments(const std::vector<std::string>& raw) {
  std::vector<std::u16string> arguments;
  arguments.reserve(raw.size());
  try {
    for (const std::string& argument : raw) arguments.push_back(widen(argument));
  } catch (const Error&) {
    throw Error("Не удалось прочитать командную строку");
  }
  return arguments;
}

std::vector<std::u16string> read_command_line(int argc, char** argv) {
  return utf16_arguments(raw_command_line(argc, argv));
}

std::filesystem::path argument_path(const std::u16string& argument) {
  const std::string text = narrow(argument);
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path directory_argument(std::u16string argument) {
  if (argument.ends_with(u'"')) argument.pop_back();
  return argument_path(argument);
}

}  // namespace lumaret
