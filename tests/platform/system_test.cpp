#include "platform/system.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "support/temp_dir.h"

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

TEST(SystemTest, EnvironmentVariables) {
  {
    const ScopedVariable set("LUMARET_TEST_VARIABLE", "\xD0\xB4\xD0\xB0");
    EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), "\xD0\xB4\xD0\xB0");
  }
  EXPECT_EQ(environment_variable("LUMARET_TEST_VARIABLE"), std::nullopt);
  EXPECT_EQ(last_error(), 203u);
}

TEST(SystemTest, TemporaryDirectory) {
  {
    const ScopedVariable set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_directory(), "/var/tmp/x");
  }
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const ScopedVariable unset("TMPDIR", value);
    EXPECT_EQ(temp_directory(), "/tmp");
  }
}

TEST(SystemTest, ExecutablePathIsThisTest) {
  const auto path = executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_system_test");
}

TEST(SystemTest, FreeSpaceAndWriteAccess) {
  test::TempDir dir;
  const auto space = free_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  EXPECT_FALSE(free_space(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);

  EXPECT_TRUE(directory_writable(dir.path()));
  EXPECT_FALSE(directory_writable(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
}

}  // namespace
}  // namespace lumaret::platform
