#include "platform/system.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/last_error.h"
#include "support/platform/temp_dir.h"

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope and restores it afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { saved_ ? setenv(name_, saved_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SystemPosixTest, EnvironmentVariables) {
  {
    const ScopedVariable set("LUMARET_TEST_VARIABLE", "\xD0\xB4\xD0\xB0");
    EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), "\xD0\xB4\xD0\xB0");
  }
  EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), std::nullopt);
  EXPECT_EQ(last_error(), 203u);
}

TEST(SystemPosixTest, TemporaryDirectory) {
  {
    const ScopedVariable set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_directory(), "/var/tmp/x");
  }
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const ScopedVariable unset("TMPDIR", value);
    EXPECT_EQ(temp_directory(), "/tmp");
  }
}

TEST(SystemPosixTest, DocumentsFolder) {
  struct Case {
    std::string label;
    std::vector<std::string> directories;  // made below the home directory
    std::string user_dirs;                 // the content of ~/.config/user-dirs.dirs, if any
    const char* documents_variable;        // XDG_DOCUMENTS_DIR below the home, if set
    std::string expected;                  // below the home directory; "" is the home itself
  };
  const std::vector<Case> cases = {
      {"the variable", {"Papers", "Documents"}, "", "Papers", "Papers"},
      {"a variable naming nothing", {"Documents"}, "", "Missing", "Documents"},
      {"user-dirs.dirs below $HOME",
       {"Документы", "Documents"},
       "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n",
       nullptr,
       "Документы"},
      {"user-dirs.dirs naming nothing",
       {"Documents"},
       "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n",
       nullptr,
       "Documents"},
      {"only ~/Documents", {"Documents"}, "", nullptr, "Documents"},
      {"nothing but the home", {}, "", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const test::TempDir home;
    for (const std::string& directory : c.directories) {
      fs::create_directories(home / fs::path(std::u8string(directory.begin(), directory.end())));
    }
    if (!c.user_dirs.empty()) {
      fs::create_directories(home / ".config");
      std::ofstream(home / ".config" / "user-dirs.dirs") << c.user_dirs;
    }
    const std::string variable =
        c.documents_variable ? (home / c.documents_variable).string() : std::string();
    const ScopedVariable set_home("HOME", home.path().c_str());
    const ScopedVariable set_config("XDG_CONFIG_HOME", nullptr);
    const ScopedVariable set_documents("XDG_DOCUMENTS_DIR",
                                       c.documents_variable ? variable.c_str() : nullptr);
    const fs::path expected =
        c.expected.empty() ? home.path()
                           : home / fs::path(std::u8string(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(documents_folder(), expected);
  }
  const ScopedVariable no_home("HOME", nullptr);
  const ScopedVariable no_documents("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(documents_folder(), std::nullopt);
}

}  // namespace
}  // namespace lumaret::platform
