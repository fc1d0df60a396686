#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "support/platform/bind_mount.h"
#include "support/platform/temp_dir.h"

// What of platform/files.h only POSIX can show here: links, special files, permission bits,
// descriptors and a child made by fork.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

class PlatformFilesPosixTest : public testing::Test {
 protected:
  PlatformFilesPosixTest() {
    dir.write("file.txt", "content");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "link");
  }
  test::TempDir dir;
};

TEST_F(PlatformFilesPosixTest, AttributesDoNotFollowLinks) {
  mkfifo((dir / "fifo").c_str(), 0600);
  struct Case {
    const char* name;
    bool directory, reparse_point, special;
  };
  // The link leads to a directory, yet `directory` must be false: the answer describes the link,
  // as lstat does, and not its target.
  for (const Case& c : {Case{"link", false, true, false}, Case{"fifo", false, false, true}}) {
    const auto attributes = platform::attributes(dir / c.name);
    ASSERT_TRUE(attributes) << c.name;
    EXPECT_EQ(attributes->directory, c.directory) << c.name;
    EXPECT_EQ(attributes->reparse_point, c.reparse_point) << c.name;
    EXPECT_EQ(attributes->special, c.special) << c.name;
  }
  // A name below a regular file fails with ENOTDIR, hence 3; a name missing from a real directory
  // would give 2.
  EXPECT_FALSE(platform::attributes(dir / "file.txt/below"));
  EXPECT_EQ(last_error(), 3u);
}

TEST_F(PlatformFilesPosixTest, NothingThatExistsIsCreatedAgainALinkIncluded) {
  // A create that followed this link would make `target` and report success, so its absence is
  // checked at the end.
  fs::create_symlink(dir / "target", dir / "dangling");
  for (const char* name : {"dangling", "sub", "link"}) {
    EXPECT_FALSE(create_new(dir / name)) << name;
    EXPECT_EQ(last_error(), 80u) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST_F(PlatformFilesPosixTest, ClosedHandleIsReallyClosed) {
  File file = create_new(dir / "owned");
  ASSERT_TRUE(file);
  const NativeHandle handle = file.native();
  file.close();
  // F_GETFD fails on a number that is not open. Nothing may be opened between close() and this
  // check, since POSIX hands out the lowest free descriptor again.
  EXPECT_EQ(fcntl(static_cast<int>(handle), F_GETFD), -1);
}

TEST_F(PlatformFilesPosixTest, MoveCopyAndRemoveKeepToTheLinkItself) {
  const fs::path b = dir.write("b.txt", "B");
  // Plain rename() would silently replace file.txt. The refusal reads as 80 here and as 183 on
  // Windows, so the number is checked per system.
  EXPECT_FALSE(move(b, dir / "file.txt"));
  EXPECT_EQ(last_error(), 80u);

  const fs::path tool = dir.write("tool", "#!/bin/sh\n");
  // A file created with the usual 0666 request has no execute bits, so 0751 can only come from the
  // source.
  fs::permissions(tool, fs::perms(0751));
  EXPECT_TRUE(copy_new(tool, dir / "tool-copy"));
  EXPECT_EQ(fs::status(dir / "tool-copy").permissions(), fs::perms(0751));
  EXPECT_FALSE(copy_new(dir / "link", dir / "copied-link"));  // links are not followed
  EXPECT_FALSE(fs::exists(dir / "copied-link"));

  EXPECT_FALSE(open_lock_file(dir / "link", false));  // a link is not opened
  EXPECT_TRUE(remove_file(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "sub"));
  // The first call removed the name `link` and left its target, so the second finds nothing: 2.
  EXPECT_FALSE(remove_file(dir / "link"));
  EXPECT_EQ(last_error(), 2u);
}

// A link in a removed tree goes itself; what it names stays.
TEST_F(PlatformFilesPosixTest, RemoveTreeRemovesLinksThemselves) {
  dir.write("sub/kept.txt", "kept");
  dir.write("tree/a/one.txt", "1");
  fs::create_directory_symlink(dir / "sub", dir / "tree/a/to-directory");
  fs::create_symlink(dir / "file.txt", dir / "tree/to-file");
  EXPECT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(test::read_text(dir / "sub/kept.txt"), "kept");
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");
  EXPECT_TRUE(remove_tree(dir / "link"));  // a link given itself goes, never its target
  EXPECT_TRUE(fs::exists(dir / "sub/kept.txt"));
}

// A directory of the same file system mounted a second time inside a removed tree is neither
// entered nor removed: the user's files in it stay, everything else goes, and the removal
// fails with 17. A tree that is itself the root of a mount is refused before anything goes.
TEST_F(PlatformFilesPosixTest, RemoveTreeNeverCrossesIntoAMount) {
  dir.write("user/one.txt", "1");
  dir.write("user/deeper/two.txt", "2");
  dir.write("tree/own.txt", "own");
  fs::create_directories(dir / "tree/mounted");
  dir.write("tree/later/own.txt", "own");
  const auto told = test::in_bind_mount(dir / "user", dir / "tree/mounted", [&] {
    const bool inner = remove_tree(dir / "tree");
    const std::uint32_t inner_error = last_error();
    const bool own_left = fs::exists(dir / "tree/own.txt") || fs::exists(dir / "tree/later");
    const bool top = remove_tree(dir / "tree/mounted");
    const std::uint32_t top_error = last_error();
    return std::to_string(inner) + " " + std::to_string(inner_error) + " " +
           std::to_string(own_left) + " " + std::to_string(top) + " " + std::to_string(top_error);
  });
  if (!told) GTEST_SKIP() << "this machine lets no test process make a bind mount";
  EXPECT_EQ(*told, "0 17 0 0 17");
  EXPECT_EQ(test::read_text(dir / "user/one.txt"), "1");
  EXPECT_EQ(test::read_text(dir / "user/deeper/two.txt"), "2");
}

TEST_F(PlatformFilesPosixTest, HeldDirectoriesAreNotRedirected) {
  for (const char* name : {"link", "file.txt", "missing"}) {
    EXPECT_FALSE(open_directory(dir / name)) << name;
  }
  const File root = open_directory(dir / "sub");
  ASSERT_TRUE(root);
  const File inner = enter_directory(root, "inner");
  ASSERT_TRUE(inner);
  EXPECT_TRUE(enter_directory(root, "inner"));  // entered again once it exists
  fs::create_directory_symlink(dir / "sub", dir / "sub/linked");
  EXPECT_FALSE(enter_directory(root, "linked"));
  EXPECT_EQ(last_error(), 3u);

  // The held directory is moved away and a link to elsewhere takes its name: what is created
  // through the held directory lands in the moved directory, never behind the link.
  fs::create_directory(dir / "elsewhere");
  fs::rename(dir / "sub/inner", dir / "moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "sub/inner");
  EXPECT_TRUE(create_new_in(inner, "new.txt"));
  EXPECT_TRUE(fs::exists(dir / "moved/new.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  // Names planted in the directory are never written through.
  fs::create_hard_link(dir / "file.txt", dir / "moved/hard");
  fs::create_symlink(dir / "file.txt", dir / "moved/soft");
  // `hard` and `soft` both reach file.txt, and opening either for truncation would empty it; the
  // read after the loop shows that it still holds its text.
  for (const char* name : {"hard", "soft", "new.txt"}) {
    EXPECT_FALSE(create_new_in(inner, name)) << name;
    EXPECT_EQ(last_error(), 80u) << name;
  }
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");
}

TEST_F(PlatformFilesPosixTest, NewFilesAndReplacementsGetTheirPermissions) {
  // The mask belongs to the whole process and is fixed so that the modes can be computed: 0666
  // without 022 is 0644. Until it is put back only EXPECT is used, since a failing ASSERT would
  // return and leave 022 to later tests.
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(create_new(dir / "shared"));
  EXPECT_TRUE(create_new(dir / "secret", Access::owner_only));
  const fs::path model = dir.write("model", "m");
  fs::permissions(model, fs::perms(0604));  // wider than the umask lets a new file be
  EXPECT_TRUE(create_replacement(dir / "replacement", model));
  // A missing model is no error: the file gets the mode of any new one, 0644.
  EXPECT_TRUE(create_replacement(dir / "without-model", dir / "missing"));
  ::umask(mask);
  EXPECT_EQ(fs::status(dir / "shared").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(dir / "secret").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "replacement").permissions(), fs::perms(0604));
  EXPECT_EQ(fs::status(dir / "without-model").permissions(), fs::perms(0644));
  EXPECT_FALSE(create_replacement(dir / "replacement", model));  // exclusive all the same
  EXPECT_EQ(last_error(), 80u);
}

TEST_F(PlatformFilesPosixTest, FaultExitEndsTheProcessBeforeTheOperation) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Armed after the fork, so the plan exists in the child's memory alone. The first create
    // passes and the second ends the child with 42.
    fault::arm(fault::Plan{.nth = 2, .mode = fault::Mode::exit, .exit_code = 42});
    const File first = create_new(dir / "first");
    const File second = create_new(dir / "second");
    // Reached only if the fault did not fire; the parent then sees 0 instead of 42. _exit keeps
    // the child from running the parent's exit handlers.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only for a child that exited and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_TRUE(fs::exists(dir / "first"));
  EXPECT_FALSE(fs::exists(dir / "second"));
}

}  // namespace
}  // namespace lumaret::platform
