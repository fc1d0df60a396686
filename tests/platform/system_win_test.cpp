/*
 * Compares the platform layer's answers with values the tests set themselves or fetch directly
 * through the Win32 API. Variables are written as UTF-16 and expected back as UTF-8, so the
 * conversion is tested along with the lookup. The guard changes the environment of the whole
 * process, and each value lasts only for its block.
 */
#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/system.h"
#include "platform/win_test_support.h"

// What the process learns from Windows itself: its command line, its environment, its
// temporary directory.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

// Sets (or, with a null value, removes) an environment variable of this process for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  // Removes the variable instead of restoring an earlier value, so the guard suits only names that
  // nothing else in the process sets.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
  // A copy would remove the variable when it is destroyed, while the first guard is still in use.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
};

TEST(SystemWinTest, EnvironmentVariablesAreReadAsUtf8) {
  {
    const ScopedVariable set(L"LUMARET_TEST_VARIABLE", L"Люмарет данные");
    EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), "Люмарет данные");
  }
  {
    const ScopedVariable empty(L"LUMARET_TEST_VARIABLE", L"");
    EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), "") << "set, but to nothing";
  }
  {
    // A high surrogate with no low surrogate after it is not valid UTF-16 and has no UTF-8 form,
    // so the lookup must fail.
    const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    const ScopedVariable broken(L"LUMARET_TEST_VARIABLE", unpaired);
    EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(last_error(), 1113u) << "no replacement character";
  }
  EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), std::nullopt);
  EXPECT_EQ(last_error(), 203u);
  EXPECT_FALSE(standard_folder("LOCALAPPDATA")) << "the system sets it: no fall-back";
}

TEST(SystemWinTest, DocumentsFolderIsTheKnownFolder) {
  const std::optional<fs::path> documents = documents_folder();
  ASSERT_TRUE(documents.has_value());
  EXPECT_TRUE(documents->is_absolute()) << documents->string();
  EXPECT_TRUE(fs::is_directory(*documents)) << documents->string();
}

TEST(SystemWinTest, TemporaryDirectoryIsTheSystemsOne) {
  std::wstring expected(MAX_PATH + 1, L'\0');
  // GetTempPathW returns the length without the terminating null, so the resize trims the buffer
  // to exactly the path.
  expected.resize(GetTempPathW(static_cast<DWORD>(expected.size()), expected.data()));
  EXPECT_EQ(temp_directory().wstring(), expected);
  EXPECT_TRUE(fs::is_directory(temp_directory()));
}

TEST(SystemWinTest, CommandLineIsTheSystemsOwn) {
  // Called with no arguments at all, so a non-empty result must have come from the system.
  const std::optional<std::vector<std::string>> arguments = command_line(0, nullptr);
  ASSERT_TRUE(arguments.has_value()) << last_error();
  ASSERT_FALSE(arguments->empty());
  EXPECT_EQ(test::utf8_path(arguments->front()).stem(), LUMARET_TEST_PROGRAM);
}

}  // namespace
}  // namespace lumaret::platform
