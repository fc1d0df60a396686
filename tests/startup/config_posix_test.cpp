// The command line as POSIX hands it over: argument bytes, which must be UTF-8. (On Windows the
// system keeps the command line as UTF-16 text, and the updater's own tests pass Cyrillic
// arguments through it.)

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "startup/command_line.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

using test::error_of;

TEST(ReadCommandLine, ConvertsEveryArgumentExactly) {
  std::string program = "/opt/lumaret/lumaret-updater";
  std::string option = "--data-dir";
  std::string value = "/home/пользователь/Люмарет 𝄞";
  std::string empty;
  char* argv[] = {program.data(), option.data(), value.data(), empty.data(), nullptr};
  const auto arguments = read_command_line(4, argv);
  const std::vector<std::u16string> expected = {u"/opt/lumaret/lumaret-updater", u"--data-dir",
                                                u"/home/пользователь/Люмарет 𝄞", u""};
  EXPECT_EQ(arguments, expected);
  EXPECT_EQ(argument_path(arguments[2]), std::filesystem::path(value));
}

TEST(ReadCommandLine, RefusesArgumentsThatAreNotUtf8) {
  for (std::string bad :
       {std::string("\xff"), std::string("ok\xc3"), std::string("\xed\xa0\x80")}) {
    std::string program = "lumaret-updater";
    char* argv[] = {program.data(), bad.data(), nullptr};
    SCOPED_TRACE("argument bytes: " +
                 hex(reinterpret_cast<const unsigned char*>(bad.data()), bad.size()));
    EXPECT_EQ(error_of([&] { read_command_line(2, argv); }),
              "Не удалось прочитать командную строку");
  }
}

}  // namespace
}  // namespace lumaret
