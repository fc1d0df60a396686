#include "setup/state/calendar_rollback.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;

const std::string kCore = "lumaret-calendar-core-windows-amd64.exe";
const std::string kContent = "calendar core bytes";

struct Case {
  const char* label;
  std::string place;  // where the core file is created, relative to the versions directory
  std::string path;   // the pointer's path text: relative to the versions directory, or
                      // taken literally when it begins with '!'
  std::string version;
  std::string digest;  // empty: the digest of the content
  bool expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class RollbackCandidate : public ::testing::TestWithParam<Case> {};

TEST_P(RollbackCandidate, JudgesTheTriple) {
  const Case& c = GetParam();
  test::TempDir root;
  const fs::path versions = root / "versions";
  fs::create_directories(versions);
  root.write(fs::path("versions") / c.place, kContent);
  const std::string path =
      c.path.starts_with("!") ? c.path.substr(1) : (versions / c.path).string();
  const std::string digest = c.digest.empty() ? sha256(kContent) : c.digest;
  EXPECT_EQ(calendar_rollback_candidate(versions, kCore, c.version, path, digest), c.expected)
      << c.label << ": " << path;
}

const std::string kSetupDir = "setup-1.2.3-0123456789abcdef/";

INSTANTIATE_TEST_SUITE_P(
    Table, RollbackCandidate,
    ::testing::Values(
        Case{"setup directory", kSetupDir + kCore, kSetupDir + kCore, "1.2.3", "", true},
        Case{"directory named V", "1.2.3/" + kCore, "1.2.3/" + kCore, "1.2.3", "", true},
        Case{"V-hex", "1.2.3-beef/" + kCore, "1.2.3-beef/" + kCore, "1.2.3", "", true},
        Case{"external-V-hex", "external-1.2.3-00/" + kCore, "external-1.2.3-00/" + kCore, "1.2.3",
             "", true},
        Case{"two numbers", "1.2/" + kCore, "1.2/" + kCore, "1.2", "", false},
        Case{"four numbers", "1.2.3.4/" + kCore, "1.2.3.4/" + kCore, "1.2.3.4", "", false},
        Case{"uppercase digest", kSetupDir + kCore, kSetupDir + kCore, "1.2.3",
             "A" + sha256(kContent).substr(1), false},
        Case{"63-digit digest", kSetupDir + kCore, kSetupDir + kCore, "1.2.3",
             sha256(kContent).substr(1), false},
        Case{"dot-dot inside", kSetupDir + kCore, "x/../" + kSetupDir + kCore, "1.2.3", "", false},
        Case{"relative path", kSetupDir + kCore, "!" + kSetupDir + kCore, "1.2.3", "", false},
        Case{"in the versions directory itself", kCore, kCore, "1.2.3", "", false},
        Case{"two levels below", "1.2.3/x/" + kCore, "1.2.3/x/" + kCore, "1.2.3", "", false},
        Case{"uppercase hex suffix", "setup-1.2.3-0123456789ABCDEF/" + kCore,
             "setup-1.2.3-0123456789ABCDEF/" + kCore, "1.2.3", "", false},
        Case{"V- and nothing", "1.2.3-/" + kCore, "1.2.3-/" + kCore, "1.2.3", "", false},
        Case{"backup prefix", "backup-1.2.3-00/" + kCore, "backup-1.2.3-00/" + kCore, "1.2.3", "",
             false},
        Case{"directory of another version", "setup-1.2.4-00/" + kCore, "setup-1.2.4-00/" + kCore,
             "1.2.3", "", false},
        Case{"file name in other case", "1.2.3/Lumaret-calendar-core-windows-amd64.exe",
             "1.2.3/Lumaret-calendar-core-windows-amd64.exe", "1.2.3", "", false},
        Case{"content changed", kSetupDir + kCore, kSetupDir + kCore, "1.2.3",
             sha256("what was recorded"), false},
        Case{"missing file", kSetupDir + "other.exe", kSetupDir + kCore, "1.2.3", "", false}));

TEST(RollbackCandidate, RefusesALinkToAGoodCore) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir root;
  const fs::path versions = root / "versions";
  const fs::path real = root.write("elsewhere/" + kCore, kContent);
  fs::create_directories(versions / "1.2.3");
  fs::create_symlink(real, versions / "1.2.3" / kCore);
  EXPECT_FALSE(calendar_rollback_candidate(
      versions, kCore, "1.2.3", (versions / "1.2.3" / kCore).string(), sha256(kContent)));
}

TEST(RollbackCandidate, RecordingSetsThreeMembersOnlyForAPassingTriple) {
  test::TempDir root;
  const fs::path versions = root / "versions";
  const std::string path = root.write("versions/1.2.3/" + kCore, kContent).string();
  nlohmann::json pointer = {{"version", "1.2.4"}};

  EXPECT_FALSE(record_calendar_rollback(pointer, versions, kCore, "1.2.3", path, sha256("other")));
  EXPECT_EQ(pointer, nlohmann::json({{"version", "1.2.4"}}));

  EXPECT_TRUE(record_calendar_rollback(pointer, versions, kCore, "1.2.3", path, sha256(kContent)));
  EXPECT_EQ(pointer, nlohmann::json({{"version", "1.2.4"},
                                     {"previous_version", "1.2.3"},
                                     {"previous_path", path},
                                     {"previous_sha256", sha256(kContent)}}));
}

}  // namespace
}  // namespace lumaret
