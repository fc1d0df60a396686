#include "startup/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "startup/command_line.h"
#include "support/expect_error.h"

namespace lumaret {
namespace {

using test::error_of;

std::string describe(const std::vector<std::u16string>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    std::string text;
    for (char16_t c : argument) {
      text += (c >= 0xD800 && c <= 0xDFFF) ? std::string("\\u") + std::to_string(c)
                                           : narrow(std::u16string(1, c));
    }
    out += " [" + text + "]";
  }
  return out;
}

std::string describe(const Config& c) {
  return "install_dir=" + c.install_dir.string() + " data_dir=" + c.data_dir.string() +
         " mode=" + c.mode + " channel=" + c.channel + " arch=" + c.arch +
         " switch_stable=" + std::to_string(c.switch_stable);
}

Config with(void (*change)(Config&)) {
  Config config;
  change(config);
  return config;
}

struct OptionCase {
  std::vector<std::u16string> arguments;  // after the program name
  Config expected;                        // when `error` is empty
  std::string error;
};

const std::string kMissingValue = "Ожидается значение после параметра";
const std::string kUnknown = "Неизвестный параметр запуска";

TEST(ParseOptions, TableOfCommandLines) {
  const std::vector<OptionCase> cases = {
      {{}, Config{}, ""},
      {{u"--check", u"--check"}, Config{}, ""},
      {{u"--rollback"}, with([](Config& c) { c.mode = "repair"; }), ""},
      {{u"--rollback", u"--mode", u"update"}, Config{}, ""},
      {{u"--mode", u"update", u"--rollback"}, with([](Config& c) { c.mode = "repair"; }), ""},
      {{u"--install-dir", u"/opt/Люмарет", u"--data-dir", u"rel/data", u"--channel", u"testing",
        u"--mode", u"bogus", u"--arch", u"arm64"},
       with([](Config& c) {
         c.install_dir = std::filesystem::path(u8"/opt/Люмарет");
         c.data_dir = "rel/data";
         c.channel = "testing";
         c.mode = "bogus";
         c.arch = "arm64";
       }),
       ""},
      {{u"--data-dir", u""}, Config{}, ""},
      {{u"--install-dir", u"a", u"--install-dir", u"b"},
       with([](Config& c) { c.install_dir = "b"; }),
       ""},
      {{u"--arch", u"amd64", u"--arch", u""}, Config{}, ""},
      // A directory written as "%~dp0" ("C:\x y\") arrives with a closing quote, which no
      // Windows name holds; it goes. Other quotes, and those of other options, stay.
      {{u"--install-dir", u"C:\\x y\"", u"--data-dir", u"D:\\Данные\""},
       with([](Config& c) {
         c.install_dir = "C:\\x y";
         c.data_dir = std::filesystem::path(u8"D:\\Данные");
       }),
       ""},
      {{u"--data-dir", u"\""}, Config{}, ""},
      {{u"--install-dir", u"a\"b\"\""}, with([](Config& c) { c.install_dir = "a\"b\""; }), ""},
      {{u"--channel", u"testing\""}, with([](Config& c) { c.channel = "testing\""; }), ""},
      // A value is taken as it stands, even when it looks like an option.
      {{u"--channel", u"--mode", u"--check"}, with([](Config& c) { c.channel = "--mode"; }), ""},
      {{u"--channel", u"--rollback"}, with([](Config& c) { c.channel = "--rollback"; }), ""},
      // The missing value is found before the name is looked at.
      {{u"--install-dir"}, Config{}, kMissingValue},
      {{u"--bogus"}, Config{}, kMissingValue},
      {{u"--check", u"--bogus"}, Config{}, kMissingValue},
      {{u"--bogus", u"x"}, Config{}, kUnknown},
      {{u"--mode", u"repair", u"--bogus", u"x", u"--check"}, Config{}, kUnknown},
      // "--self-test" anywhere but first is just an unknown option.
      {{u"--check", u"--self-test"}, Config{}, kMissingValue},
      {{u"--check", u"--self-test", u"--check"}, Config{}, kUnknown},
      // Names compare exactly and case-sensitively.
      {{u"--MODE", u"repair"}, Config{}, kUnknown},
      {{u"--Rollback"}, Config{}, kMissingValue},
      {{u"--mode=repair", u"x"}, Config{}, kUnknown},
      {{u"--mode", std::u16string(1, char16_t(0xD800))}, Config{}, "Неверная строка UTF-16"},
      {{u"--data-dir", std::u16string(1, char16_t(0xDC00))}, Config{}, "Неверная строка UTF-16"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> arguments{u"lumaret-updater"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE("arguments:" + describe(c.arguments));
    if (c.error.empty()) {
      const Config parsed = parse_options(arguments);
      EXPECT_TRUE(parsed == c.expected)
          << "got " << describe(parsed) << "\nwant " << describe(c.expected);
    } else {
      EXPECT_EQ(error_of([&] { parse_options(arguments); }), c.error);
    }
  }
}

TEST(ParseOptions, DefaultsAreThoseOfAStartWithoutOptions) {
  const Config config = parse_options({u"lumaret-updater"});
  EXPECT_TRUE(config.install_dir.empty());
  EXPECT_TRUE(config.data_dir.empty());
  EXPECT_EQ(config.mode, "update");
  EXPECT_EQ(config.channel, "stable");
  EXPECT_EQ(config.arch, "");
  EXPECT_FALSE(config.switch_stable);
}

TEST(ParseOptions, ProgramNameIsNeverInterpreted) {
  EXPECT_TRUE(parse_options({u"--bogus"}) == Config{});
  EXPECT_TRUE(parse_options({}) == Config{});
}

}  // namespace
}  // namespace lumaret
