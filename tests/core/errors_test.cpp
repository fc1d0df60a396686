#include "core/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ios>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

namespace lumaret {
namespace {

// A failure of the system's own code is shown as its message; any other exception, whose text
// is a library's English and may hold a personal path, as the caller's message with the
// system's code when it carries one.
TEST(ShownText, KeepsOwnMessagesAndReplacesLibraryTexts) {
  const std::string fallback = "Операция прервана";
  const std::filesystem::path personal = "/home/ivan/AppData/Temp";
  const struct {
    const char* label;
    std::function<std::exception_ptr()> make;
    std::string shown;
  } cases[] = {
      {"own message", [] { return std::make_exception_ptr(Error("Нет каталога TEMP")); },
       "Нет каталога TEMP"},
      {"classified message",
       [] { return std::make_exception_ptr(DiagnosticError("Нет доступа", "no_access")); },
       "Нет доступа"},
      {"file system failure with an errno",
       [&] {
         return std::make_exception_ptr(
             std::filesystem::filesystem_error("cannot create directories", personal,
                                               std::make_error_code(std::errc::not_a_directory)));
       },
       fallback + " (Win32 3)"},
      {"system failure numbered as the system does (2 is \"not found\" on both)",
       [] { return std::make_exception_ptr(std::system_error(2, std::system_category(), "open")); },
       fallback + " (Win32 2)"},
      {"stream failure, no system number",
       [] { return std::make_exception_ptr(std::ios_base::failure("basic_ios::clear")); },
       fallback},
      {"JSON library",
       [] {
         try {
           [[maybe_unused]] const nlohmann::json parsed = nlohmann::json::parse("{");
         } catch (...) {
           return std::current_exception();
         }
         return std::exception_ptr();
       },
       fallback},
      {"plain library text",
       [&] {
         return std::make_exception_ptr(std::runtime_error("failed at " + personal.string()));
       },
       fallback},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.make());
    } catch (const std::exception& error) {
      EXPECT_EQ(shown_text(error, fallback), c.shown) << c.label;
    }
  }
}

}  // namespace
}  // namespace lumaret
