#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"
#include "support/platform/temp_dir.h"

// Listing and removing directories through the layer, also beyond the classic path limit of
// Windows (the C++ library's own iteration stops there) and with read-only files in them
// (Windows refuses to delete those as they are).

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

// Takes every write permission away: the read-only attribute on Windows, the write bits here.
void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

class DirectoryTest : public testing::Test {
 protected:
  DirectoryTest() {
    // Four names of 80 units: the deepest directory lies beyond 330 units.
    for (char c : std::string("abcd")) deep /= std::string(80, c);
    fs::create_directories(deep / "sub");
    test::write_bytes(deep / "f.txt", "f");
    test::write_bytes(deep / "sub" / "g.txt", "g");
    test::write_bytes(deep / "r.txt", "r");
    make_read_only(deep / "r.txt");
  }
  test::TempDir dir;
  fs::path deep = dir.path();
};

TEST_F(DirectoryTest, ListsADirectoryBeyondThePathLimit) {
  ASSERT_GT(deep.native().size(), 300u);
  std::optional<std::vector<fs::path>> names = list_directory(deep);
  ASSERT_TRUE(names) << "error " << last_error();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<fs::path>{"f.txt", "r.txt", "sub"}));

  const std::optional<std::vector<fs::path>> again = list_directory(deep / "sub" / "..");
  ASSERT_TRUE(again) << "error " << last_error();  // the same directory, spelt with ".."
  EXPECT_EQ(again->size(), 3u);
}

TEST_F(DirectoryTest, RefusesToListWhatIsNoDirectory) {
  EXPECT_FALSE(list_directory(deep / "missing"));
  EXPECT_TRUE(last_error() == 2 || last_error() == 3) << last_error();
  EXPECT_FALSE(list_directory(deep / "f.txt"));
  EXPECT_NE(last_error(), 0u);
}

TEST_F(DirectoryTest, RemovesATreeBeyondThePathLimitWithReadOnlyFilesInIt) {
  const fs::path top = dir / std::string(80, 'a');
  EXPECT_TRUE(remove_tree(top)) << "error " << last_error();
  EXPECT_FALSE(attributes(top));
  EXPECT_TRUE(attributes(dir.path()));
  EXPECT_TRUE(remove_tree(top)) << "nothing there is nothing left";
}

TEST_F(DirectoryTest, RemovesASingleReadOnlyFile) {
  EXPECT_TRUE(remove_tree(deep / "r.txt")) << "error " << last_error();
  EXPECT_FALSE(attributes(deep / "r.txt"));
  EXPECT_TRUE(attributes(deep / "f.txt"));
}

}  // namespace
}  // namespace lumaret::platform
