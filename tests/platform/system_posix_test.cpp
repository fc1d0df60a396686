#include "platform/system.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/last_error.h"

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

}  // namespace
}  // namespace lumaret::platform
