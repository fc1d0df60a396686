#include "setup/layout.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::kNoError;
using test::outcome_of;
using ::testing::HasSubstr;

TEST(Layout, P8RefusesInvalidUtf8) {
  EXPECT_EQ(p8("runtime/версии").string(), "runtime/версии");
  EXPECT_EQ(outcome_of([] { p8("bad\xff"); }), "Неверная строка UTF-8");
}

TEST(Layout, ParseFileReadsJsonAndRefusesSyntaxErrors) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir dir;
  EXPECT_EQ(parse_file(dir.write("good.json", R"({"a":[1]})")),
            nlohmann::json::parse(R"({"a":[1]})"));
  EXPECT_THROW(parse_file(dir.write("bad.json", "{\"a\":")), nlohmann::json::parse_error);
  EXPECT_THROW(parse_file(dir.write("comment.json", "{} // no")), nlohmann::json::parse_error);
}

TEST(Layout, EmptyDir) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir dir;
  fs::create_directories(dir / "empty");
  dir.write("full/x", "x");
  dir.write("file", "x");
  fs::create_directory_symlink(dir / "empty", dir / "link");
  EXPECT_TRUE(empty_dir(dir / "missing"));
  EXPECT_TRUE(empty_dir(dir / "empty"));
  EXPECT_FALSE(empty_dir(dir / "full"));
  EXPECT_FALSE(empty_dir(dir / "file"));
  EXPECT_EQ(outcome_of([&] { empty_dir(dir / "link"); }), "Ссылка/reparse point в пути запрещена");
}

TEST(Layout, RelativeSlashes) {
  test::TempDir dir;
  EXPECT_EQ(relative_slashes(dir.path(), dir / "runtime" / "versions" / "x.exe"),
            "runtime/versions/x.exe");
  EXPECT_EQ(relative_slashes(dir / "a" / ".." / "b", dir / "b" / "./c"), "c");
}

struct TreeCase {
  const char* label;
  std::set<std::string> allowed;
  std::string prefix;
  bool passes;
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.label; }

class CleanTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CleanTree, AllowsOnlyNamedEntries) {
  const TreeCase& c = GetParam();
  test::TempDir dir;
  dir.write("tree/Lumaret.exe", "x");
  dir.write("tree/resources/app/shell-versions/2.0.0/main.js", "x");
  const std::string message =
      outcome_of([&] { check_clean_tree(dir / "tree", c.allowed, c.prefix); });
  if (c.passes) {
    EXPECT_EQ(message, kNoError) << c.label;
  } else {
    EXPECT_EQ(message, "В каталогах чистой установки появились посторонние файлы; они сохранены")
        << c.label;
  }
  EXPECT_TRUE(fs::exists(dir / "tree" / "Lumaret.exe")) << c.label << ": nothing is deleted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanTree,
    ::testing::Values(
        TreeCase{"names and prefix",
                 {"Lumaret.exe", "resources", "resources/app"},
                 "resources/app/shell-versions",
                 true},
        TreeCase{
            "all by name",
            {"Lumaret.exe", "resources", "resources/app", "resources/app/shell-versions",
             "resources/app/shell-versions/2.0.0", "resources/app/shell-versions/2.0.0/main.js"},
            "",
            true},
        TreeCase{
            "a stray file", {"resources", "resources/app"}, "resources/app/shell-versions", false},
        TreeCase{"prefix is not a name prefix",
                 {"Lumaret.exe", "resources", "resources/app"},
                 "resources/app/shell",
                 false},
        TreeCase{"empty prefix allows nothing more", {"Lumaret.exe"}, "", false}));

TEST(CleanTreeLinks, MissingDirectoryPassesAndALinkedEntryIsRefused) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir dir;
  EXPECT_NO_THROW(check_clean_tree(dir / "missing", {}, ""));
  fs::create_directories(dir / "tree");
  dir.write("target", "x");
  fs::create_symlink(dir / "target", dir / "tree" / "Lumaret.exe");
  EXPECT_EQ(outcome_of([&] { check_clean_tree(dir / "tree", {"Lumaret.exe"}, ""); }),
            "Ссылка/reparse point в пути запрещена");
}

TEST(VolumeFree, WalksUpToAnExistingAncestorAndRefusesLinks) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir dir;
  EXPECT_GT(volume_free(dir / "not" / "yet" / "there"), 0u);
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_EQ(outcome_of([&] { volume_free(dir / "link" / "x"); }),
            "Ссылка/reparse point в пути запрещена");
}

TEST(DirectoryAccess, AllowedAndUnknown) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir dir;
  EXPECT_EQ(directory_access(dir.path()), "allowed");
  EXPECT_EQ(directory_access(dir / "missing" / "deeper"), "allowed");
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_EQ(directory_access(dir / "link" / "x"), "unknown");
}

TEST(DirectoryAccess, DeniedForAReadOnlyDirectory) {
  test::TempDir dir;
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (std::ofstream(dir / "locked" / "probe")) {
    GTEST_SKIP() << "this user may write to a read-only directory (privileged)";
  }
  EXPECT_EQ(directory_access(dir / "locked"), "denied");
  EXPECT_EQ(directory_access(dir / "locked" / "new"), "denied") << "no folder may be made there";
}

}  // namespace
}  // namespace lumaret
