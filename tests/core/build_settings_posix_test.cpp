// The build settings are checked when CMake configures: the check runs here as CMake runs it,
// on the same file, for each origin and trust key of a table. CMake configures on the build
// machine, so only the build that runs there (not the Windows one under an emulator) runs it.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processes/child_process.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kKey = "4F1pxPU9xBW-gCkEfvCGSQdkYNrn-fxDFm4kzQ2PexI";

struct Configured {
  int code;
  std::string messages;
};

Configured configure(const std::string& origin, const std::string& trust_key) {
  const test::TempDir dir;
  test::ChildRun cmake;
  cmake.program = LUMARET_TEST_CMAKE;
  cmake.arguments = {"-DLUMARET_PORTAL_ORIGIN=" + origin, "-DLUMARET_TRUST_KEY=" + trust_key, "-P",
                     std::string(LUMARET_TEST_SOURCE_DIR) + "/cmake/check_build_settings.cmake"};
  cmake.stdout_file = dir / "out";
  cmake.stderr_file = dir / "err";
  const int code = test::run_child(cmake);
  return {code, test::read_text(dir / "out") + test::read_text(dir / "err")};
}

TEST(BuildSettingsCheck, AcceptsHttpsOriginsAndRefusesEverythingElse) {
  const std::string accepted[] = {
      "https://portal.lumaret.invalid",
      "https://127.0.0.1:47443",
      "https://[::1]:8443",
      "https://a",
      "https://portal-2.example.test:1",
      "https://x.test:65535",
  };
  for (const std::string& origin : accepted) {
    const Configured run = configure(origin, kKey);
    EXPECT_EQ(run.code, 0) << origin << "\n" << run.messages;
    EXPECT_EQ(run.messages, "") << origin;
  }
  const std::string refused[] = {
      "http://portal.lumaret.invalid",
      "https://portal.lumaret.invalid/",
      "https://portal.lumaret.invalid/api",
      "https://portal.lumaret.invalid?x=1",
      "https://portal.lumaret.invalid#top",
      "https://user@portal.lumaret.invalid",
      "https://user:secret@portal.lumaret.invalid",
      "https://portal.lumaret.invalid:",
      "https://portal.lumaret.invalid:0",
      "https://portal.lumaret.invalid:65536",
      "https://portal..invalid",
      "https://",
      "HTTPS://portal.lumaret.invalid",
      "",
  };
  for (const std::string& origin : refused) {
    const Configured run = configure(origin, kKey);
    EXPECT_EQ(run.code, 1) << origin;
    EXPECT_THAT(run.messages, HasSubstr("CMake Error")) << origin;
    EXPECT_THAT(run.messages, HasSubstr("LUMARET_PORTAL_ORIGIN")) << origin;
  }
}

TEST(BuildSettingsCheck, TrustKeyIsEmptyWithAWarningOrTheTextOfThirtyTwoBytes) {
  const Configured empty = configure("https://portal.lumaret.invalid", "");
  EXPECT_EQ(empty.code, 0);
  EXPECT_THAT(empty.messages, HasSubstr("CMake Warning"));
  EXPECT_THAT(empty.messages, HasSubstr("diagnostics-only"));
  EXPECT_THAT(configure("https://portal.lumaret.invalid", kKey).messages, Not(HasSubstr("CMake")));

  const std::string refused[] = {
      std::string(kKey) + "=",                        // padded
      std::string(kKey).substr(0, 42),                // 31 bytes and a half
      std::string(kKey) + "A",                        // 44 characters
      "4F1pxPU9xBW+gCkEfvCGSQdkYNrn/fxDFm4kzQ2PexI",  // the other base64 alphabet
      "4F1pxPU9xBW-gCkEfvCGSQdkYNrn-fxDFm4kzQ2Pex ",
      "c2hvcnQ",
  };
  for (const std::string& key : refused) {
    const Configured run = configure("https://portal.lumaret.invalid", key);
    EXPECT_EQ(run.code, 1) << key;
    EXPECT_THAT(run.messages, HasSubstr("LUMARET_TRUST_KEY")) << key;
  }
}

}  // namespace
}  // namespace lumaret
