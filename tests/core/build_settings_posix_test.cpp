// The build settings are checked when CMake configures: the check runs here as CMake runs it,
// on the same file, for each origin and trust key of the tables that the program's own rules
// are tested with. CMake configures on the build machine, so only the build that runs there
// (not the Windows one under an emulator) runs it.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/settings_check_cases.h"
#include "support/platform/temp_dir.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kOrigin = "https://portal.lumaret.invalid";

struct Configured {
  int code;
  std::string messages;
};

// The checker that the configuration builds, built once for all the runs of this program.
const test::TempDir& checker_dir() {
  static const test::TempDir dir;
  return dir;
}

Configured configure(const std::string& origin, const std::string& trust_key) {
  const test::TempDir dir;
  test::ChildRun cmake;
  cmake.program = LUMARET_TEST_CMAKE;
  cmake.arguments = {"-DLUMARET_PORTAL_ORIGIN=" + origin, "-DLUMARET_TRUST_KEY=" + trust_key,
                     "-DLUMARET_SETTINGS_CHECK_DIR=" + (checker_dir() / "check").string(), "-P",
                     std::string(LUMARET_TEST_SOURCE_DIR) + "/cmake/check_build_settings.cmake"};
  cmake.stdout_file = dir / "out";
  cmake.stderr_file = dir / "err";
  const int code = test::run_child(cmake, std::chrono::minutes(3));
  return {code, test::read_text(dir / "out") + test::read_text(dir / "err")};
}

// An accepted value configures silently; a refused one stops the configuration with an error
// that names the variable.
void expect_configures_as_the_program_judges(const test::SettingCase& c, const Configured& run,
                                             const char* variable) {
  SCOPED_TRACE(c.text + " (" + c.why + ")\n" + run.messages);
  if (c.accepted) {
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.messages, "");
  } else {
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.messages, HasSubstr("CMake Error"));
    EXPECT_THAT(run.messages, HasSubstr(variable));
  }
}

TEST(BuildSettingsCheck, ConfiguresOnlyWithTheOriginsTheProgramAccepts) {
  for (const test::SettingCase& c : test::portal_origin_cases()) {
    expect_configures_as_the_program_judges(c, configure(c.text, test::kGoodTrustKey),
                                            "LUMARET_PORTAL_ORIGIN");
  }
}

TEST(BuildSettingsCheck, ConfiguresOnlyWithTheTrustKeysTheProgramAccepts) {
  for (const test::SettingCase& c : test::trust_key_cases()) {
    expect_configures_as_the_program_judges(c, configure(kOrigin, c.text), "LUMARET_TRUST_KEY");
  }
}

TEST(BuildSettingsCheck, AnEmptyTrustKeyConfiguresWithAWarning) {
  const Configured empty = configure(kOrigin, "");
  EXPECT_EQ(empty.code, 0) << empty.messages;
  EXPECT_THAT(empty.messages, HasSubstr("CMake Warning"));
  EXPECT_THAT(empty.messages, HasSubstr("diagnostics-only"));
  EXPECT_THAT(empty.messages, Not(HasSubstr("CMake Error")));
}

}  // namespace
}  // namespace lumaret
