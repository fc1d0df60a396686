#include <gtest/gtest.h>

#include <aclapi.h>

#include "platform/command_line.h"
#include "platform/files.h"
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

// Denies this user the right to create files in `directory`, keeping every other right, as a
// drive root does for a standard user. False when the system refuses to change the directory's
// protection.
bool deny_creating_files(const fs::path& directory) {
  PACL old_list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = directory.native();
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old_list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  EXPLICIT_ACCESS_W deny{};
  wchar_t trustee[] = L"CURRENT_USER";
  BuildExplicitAccessWithNameW(&deny, trustee, FILE_ADD_FILE, DENY_ACCESS, NO_INHERITANCE);
  PACL new_list = nullptr;
  bool changed = SetEntriesInAclW(1, &deny, old_list, &new_list) == ERROR_SUCCESS &&
                 SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, new_list, nullptr) == ERROR_SUCCESS;
  LocalFree(new_list);
  LocalFree(descriptor);
  return changed;
}

// The right to create a folder is not the right to create files: a directory that refuses files
// but not folders (a drive root, for a standard user) is no place for files, but a new
// installation folder may be made in it.
TEST(SystemWinTest, CreatingASubdirectoryIsARightOfItsOwn) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directory(root);
  EXPECT_TRUE(directory_writable(root)) << last_error();
  EXPECT_TRUE(subdirectory_creatable(root)) << last_error();
  ASSERT_TRUE(deny_creating_files(root));
  if (create_new(root / "probe")) {
    GTEST_SKIP() << "the system does not enforce a directory's protection (Wine)";
  }
  EXPECT_FALSE(directory_writable(root));
  EXPECT_EQ(last_error(), 5u);
  EXPECT_TRUE(subdirectory_creatable(root)) << last_error();
  EXPECT_FALSE(subdirectory_creatable(root / "missing"));
  EXPECT_EQ(last_error(), 2u);
}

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
