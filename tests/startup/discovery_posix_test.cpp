// Where the updater looks for the program and data directories when the command line leaves
// them open: the environment, the profile binding and the scored search for a profile.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "startup/discovery.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path u8path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Sets (or, with nullopt, removes) environment variables for one scope and puts the old
// values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// What to put into a candidate profile directory: files (with content) and directories.
struct Profile {
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

void make_profile(const fs::path& dir, const Profile& profile) {
  fs::create_directories(dir);
  for (const auto& name : profile.directories) fs::create_directories(dir / name);
  for (const auto& name : profile.files) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << "x";
  }
}

TEST(ProfileScore, CountsWhatTheProfileHolds) {
  struct Case {
    std::string label;
    Profile profile;
    int score;
  };
  const std::vector<Case> cases = {
      {"empty directory", {}, 1},
      {"plain session", {{"account/portal-state.json"}, {}}, 121},
      {"sealed session", {{"account/portal-state.enc"}, {}}, 101},
      {"session key", {{"account/portal-state.key"}, {}}, 51},
      {"schedule database", {{"project.sqlite"}, {}}, 21},
      {"databases folder", {{}, {"bases"}}, 11},
      {"schedule pointer", {{"runtime/current.json"}, {}}, 6},
      {"everything",
       {{"account/portal-state.json", "account/portal-state.enc", "account/portal-state.key",
         "project.sqlite", "runtime/current.json"},
        {"bases"}},
       306},
      {"entries of the wrong kind",
       {{"bases"}, {"project.sqlite", "account/portal-state.json", "runtime/current.json"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    make_profile(dir / "profile", c.profile);
    EXPECT_EQ(profile_score(dir / "profile"), c.score);
  }
}

TEST(ProfileScore, IsZeroForWhatIsNotAUsableDirectory) {
  TempDir dir;
  dir.write("file", "x");
  make_profile(dir / "real", {{"project.sqlite"}, {}});
  fs::create_directory_symlink(dir / "real", dir / "link");
  make_profile(dir / "linked-session", {{"project.sqlite"}, {"account"}});
  fs::create_symlink(dir / "real" / "project.sqlite",
                     dir / "linked-session" / "account" / "portal-state.json");
  for (const char* name : {"missing", "file", "link", "linked-session"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(profile_score(dir / name), 0);
  }
}

TEST(DataDirectorySearch, TakesTheFirstOfTheBestCandidates) {
  const std::string first = "Тимбрава Desktop", second = "Люмарет", third = "lumaret-desktop",
                    fourth = "Халварде Desktop";
  struct Case {
    std::string label;
    std::map<std::string, Profile> profiles;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing exists: the first, though missing", {}, first},
      {"a database beats an empty first folder",
       {{first, {}}, {second, {{"project.sqlite"}, {}}}},
       second},
      {"equal scores: the earlier one",
       {{second, {{"project.sqlite"}, {}}}, {fourth, {{"project.sqlite"}, {}}}},
       second},
      {"the first wins a tie too",
       {{first, {{"account/portal-state.key"}, {}}}, {third, {{"account/portal-state.key"}, {}}}},
       first},
      {"a session far down the list",
       {{first, {{"project.sqlite"}, {"bases"}}}, {fourth, {{"account/portal-state.json"}, {}}}},
       fourth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir appdata;
    for (const auto& [name, profile] : c.profiles) make_profile(appdata / u8path(name), profile);
    EXPECT_EQ(search_data_dir(appdata.path()), appdata / u8path(c.expected));
  }
}

TEST(ProfileBinding, OnlyAFullPathUnderSchemaOneCounts) {
  TempDir dir;
  const std::string data = (dir / "data").string();
  const std::string padding(65536, ' ');
  struct Case {
    std::string label;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the binding an apply writes", R"({"data_dir":")" + data + R"(","schema":1})", true},
      {"exactly 65536 bytes",
       (R"({"data_dir":")" + data + R"(","schema":1})" + padding).substr(0, 65536), true},
      {"schema 2", R"({"data_dir":")" + data + R"(","schema":2})", false},
      {"schema as text", R"({"data_dir":")" + data + R"(","schema":"1"})", false},
      {"schema as a fraction", R"({"data_dir":")" + data + R"(","schema":1.5})", false},
      {"no schema", R"({"data_dir":")" + data + R"("})", false},
      {"a relative path", R"({"data_dir":"profiles/data","schema":1})", false},
      {"a drive-relative path", R"({"data_dir":"C:data","schema":1})", false},
      {"no data_dir", R"({"schema":1})", false},
      {"data_dir not a text", R"({"data_dir":7,"schema":1})", false},
      {"not an object", R"([1])", false},
      {"not JSON", "data_dir=" + data, false},
      {"larger than 65536 bytes", R"({"data_dir":")" + data + R"(","schema":1})" + padding, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.write("program/lumaret-install.json", c.text);
    const auto bound = bound_data_dir(dir / "program");
    EXPECT_EQ(bound.has_value(), c.accepted);
    if (bound && c.accepted) {
      EXPECT_EQ(*bound, dir / "data");
    }
  }

  fs::remove(dir / "program/lumaret-install.json");
  EXPECT_FALSE(bound_data_dir(dir / "program")) << "no binding";
  fs::create_directory(dir / "program/lumaret-install.json");
  EXPECT_FALSE(bound_data_dir(dir / "program")) << "a directory in its place";
  fs::remove(dir / "program/lumaret-install.json");
  dir.write("elsewhere.json", R"({"data_dir":")" + data + R"(","schema":1})");
  fs::create_symlink(dir / "elsewhere.json", dir / "program/lumaret-install.json");
  EXPECT_FALSE(bound_data_dir(dir / "program")) << "a link in its place";
}

TEST(EnvironmentPaths, PerUserFoldersFallBackToTheXdgHomes) {
  TempDir dir;
  const std::string home = dir.path().string();
  struct Case {
    std::string label;
    std::map<std::string, std::optional<std::string>> environment;
    std::string name;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"set", {{"LOCALAPPDATA", "/srv/local"}}, "LOCALAPPDATA", "/srv/local"},
      {"unset: data home",
       {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", home}},
       "LOCALAPPDATA",
       dir / ".local/share"},
      {"empty: data home",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/srv/xdg-data"}},
       "LOCALAPPDATA",
       "/srv/xdg-data"},
      {"unset: config home",
       {{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home}},
       "APPDATA",
       dir / ".config"},
      {"a relative XDG value is ignored",
       {{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", "relative"}, {"HOME", home}},
       "APPDATA",
       dir / ".config"},
      {"no home at all",
       {{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}},
       "APPDATA",
       ""},
      {"another variable has no fallback",
       {{"LUMARET_UNSET_TEST", std::nullopt}},
       "LUMARET_UNSET_TEST",
       ""},
      {"a value that does not fit",
       {{"LUMARET_LONG_TEST", std::string(32768, 'a')}},
       "LUMARET_LONG_TEST",
       ""},
      {"the longest value that fits",
       {{"LUMARET_LONG_TEST", std::string(32767, 'a')}},
       "LUMARET_LONG_TEST",
       std::string(32767, 'a')},
      {"not valid text", {{"LUMARET_BAD_TEST", "\xff"}}, "LUMARET_BAD_TEST", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedEnvironment environment(c.environment);
    EXPECT_EQ(env_path(c.name), c.expected);
  }
}

TEST(ProgramDirectory, IsTheUpdatersOwnWhenItSitsInAnInstallation) {
  TempDir dir;
  const ScopedEnvironment environment({{"LOCALAPPDATA", (dir / "local").string()}});
  const fs::path per_user = dir / "local" / "Programs" / "Lumaret";

  dir.write("installed/resources/app/package.json", "{}");
  EXPECT_EQ(default_install_dir(dir / "installed" / "lumaret-updater.exe"), dir / "installed");
  EXPECT_EQ(default_install_dir(dir / "downloads" / "lumaret-updater.exe"), per_user);
  fs::create_directories(dir / "odd/resources/app/package.json");
  EXPECT_EQ(default_install_dir(dir / "odd" / "lumaret-updater.exe"), per_user)
      << "a directory named like the pointer";

  const fs::path own = executable_path();
  EXPECT_TRUE(own.is_absolute());
  EXPECT_EQ(own.filename(), LUMARET_TEST_PROGRAM);
}

TEST(CompleteDirectories, FillsOnlyWhatTheCommandLineLeftOpen) {
  TempDir dir;
  const ScopedEnvironment environment(
      {{"LOCALAPPDATA", (dir / "local").string()}, {"APPDATA", (dir / "roaming").string()}});
  make_profile(dir / "roaming" / u8path("Люмарет"), {{"project.sqlite"}, {}});
  const fs::path searched = dir / "roaming" / u8path("Люмарет");

  Config config;  // the updater's own directory is no installation: the per-user location
  complete_directories(config);
  EXPECT_EQ(config.install_dir, dir / "local" / "Programs" / "Lumaret");
  EXPECT_EQ(config.data_dir, searched);

  Config bound;
  bound.install_dir = dir / "program";
  dir.write("program/lumaret-install.json",
            R"({"data_dir":")" + (dir / "bound").string() + R"(","schema":1})");
  complete_directories(bound);
  EXPECT_EQ(bound.install_dir, dir / "program");
  EXPECT_EQ(bound.data_dir, dir / "bound");

  dir.write("program/lumaret-install.json", R"({"data_dir":"bound","schema":1})");
  Config relative_binding;
  relative_binding.install_dir = dir / "program";
  complete_directories(relative_binding);
  EXPECT_EQ(relative_binding.data_dir, searched) << "an ignored binding leaves the search";

  Config given;
  given.install_dir = dir / "program";
  given.data_dir = "chosen";
  complete_directories(given);
  EXPECT_EQ(given.data_dir, "chosen") << "--data-dir skips the binding and the search";
}

}  // namespace
}  // namespace lumaret
