#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/fault_injection.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

class PlatformFilesTest : public testing::Test {
 protected:
  PlatformFilesTest() {
    dir.write("file.txt", "content");
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir / "sub", dir / "link");
  }
  test::TempDir dir;
};

TEST_F(PlatformFilesTest, AttributesDoNotFollowLinks) {
  mkfifo((dir / "fifo").c_str(), 0600);
  struct Case {
    const char* name;
    bool directory, reparse_point, special;
  };
  for (const Case& c : {Case{"file.txt", false, false, false}, Case{"sub", true, false, false},
                        Case{"link", false, true, false}, Case{"fifo", false, false, true}}) {
    const auto attributes = platform::attributes(dir / c.name);
    ASSERT_TRUE(attributes) << c.name;
    EXPECT_EQ(attributes->directory, c.directory) << c.name;
    EXPECT_EQ(attributes->reparse_point, c.reparse_point) << c.name;
    EXPECT_EQ(attributes->special, c.special) << c.name;
  }
  EXPECT_FALSE(platform::attributes(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
  EXPECT_FALSE(platform::attributes(dir / "file.txt/below"));
  EXPECT_EQ(last_error(), 3u);
}

TEST_F(PlatformFilesTest, CreateWriteFlush) {
  {
    const File file = create_new(dir / "new.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(write(file, "abc", 3));
    EXPECT_TRUE(write(file, "", 0));
    EXPECT_TRUE(flush(file));
  }
  EXPECT_EQ(test::read_text(dir / "new.bin"), "abc");

  // Nothing that exists is opened, a link (even a dangling one) included.
  fs::create_symlink(dir / "target", dir / "dangling");
  for (const char* name : {"file.txt", "dangling", "sub"}) {
    EXPECT_FALSE(create_new(dir / name)) << name;
    EXPECT_EQ(last_error(), 80u) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");
}

TEST_F(PlatformFilesTest, HeldDirectoriesAreNotRedirected) {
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
  for (const char* name : {"hard", "soft", "new.txt"}) {
    EXPECT_FALSE(create_new_in(inner, name)) << name;
    EXPECT_EQ(last_error(), 80u) << name;
  }
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");
}

TEST_F(PlatformFilesTest, NewFilesAndReplacementsGetTheirPermissions) {
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(create_new(dir / "shared"));
  EXPECT_TRUE(create_new(dir / "secret", Access::owner_only));
  const fs::path model = dir.write("model", "m");
  fs::permissions(model, fs::perms(0604));  // wider than the umask lets a new file be
  EXPECT_TRUE(create_replacement(dir / "replacement", model));
  EXPECT_TRUE(create_replacement(dir / "without-model", dir / "missing"));
  ::umask(mask);
  EXPECT_EQ(fs::status(dir / "shared").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(dir / "secret").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "replacement").permissions(), fs::perms(0604));
  EXPECT_EQ(fs::status(dir / "without-model").permissions(), fs::perms(0644));
  EXPECT_FALSE(create_replacement(dir / "replacement", model));  // exclusive all the same
  EXPECT_EQ(last_error(), 80u);
}

TEST_F(PlatformFilesTest, FileOwnsItsHandle) {
  File file = create_new(dir / "owned");
  ASSERT_TRUE(file);
  const NativeHandle handle = file.native();
  File moved = std::move(file);
  EXPECT_FALSE(file);
  EXPECT_EQ(moved.native(), handle);
  moved.close();
  EXPECT_FALSE(moved);
  EXPECT_EQ(fcntl(static_cast<int>(handle), F_GETFD), -1);  // really closed
}

TEST_F(PlatformFilesTest, ReplaceMoveCopyRemove) {
  const fs::path a = dir.write("a.txt", "A");
  EXPECT_TRUE(replace(a, dir / "file.txt"));
  EXPECT_EQ(test::read_text(dir / "file.txt"), "A");
  EXPECT_FALSE(fs::exists(a));

  const fs::path b = dir.write("b.txt", "B");
  EXPECT_FALSE(move(b, dir / "file.txt"));  // no replace
  EXPECT_EQ(last_error(), 80u);
  EXPECT_EQ(test::read_text(dir / "file.txt"), "A");
  EXPECT_TRUE(move(b, dir / "sub/b.txt"));
  EXPECT_EQ(test::read_text(dir / "sub/b.txt"), "B");
  EXPECT_FALSE(fs::exists(b));

  const fs::path tool = dir.write("tool", "#!/bin/sh\n");
  fs::permissions(tool, fs::perms(0751));
  EXPECT_TRUE(copy_new(tool, dir / "tool-copy"));
  EXPECT_EQ(test::read_text(dir / "tool-copy"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dir / "tool-copy").permissions(), fs::perms(0751));
  EXPECT_FALSE(copy_new(tool, dir / "file.txt"));
  EXPECT_EQ(last_error(), 80u);
  EXPECT_EQ(test::read_text(dir / "file.txt"), "A");
  EXPECT_FALSE(copy_new(dir / "link", dir / "copied-link"));  // links are not followed
  EXPECT_FALSE(fs::exists(dir / "copied-link"));

  EXPECT_TRUE(remove_file(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "sub/b.txt"));
  EXPECT_FALSE(remove_file(dir / "link"));
  EXPECT_EQ(last_error(), 2u);
  EXPECT_FALSE(remove_directory(dir / "sub"));  // not empty
  EXPECT_EQ(last_error(), 145u);
  EXPECT_TRUE(remove_file(dir / "sub/b.txt"));
  EXPECT_TRUE(remove_directory(dir / "sub"));
}

TEST_F(PlatformFilesTest, LockFileModes) {
  const fs::path path = dir / "x.lock";
  File exclusive = open_lock_file(path, true);
  ASSERT_TRUE(exclusive);
  EXPECT_FALSE(open_lock_file(path, true));
  EXPECT_EQ(last_error(), 32u);
  File shared = open_lock_file(path, false);  // byte-lock mode opens with full sharing
  ASSERT_TRUE(shared);
  EXPECT_TRUE(lock_first_byte(shared));
  const File other = open_lock_file(path, false);
  EXPECT_FALSE(lock_first_byte(other));
  EXPECT_EQ(last_error(), 33u);
  unlock_first_byte(shared);
  EXPECT_TRUE(lock_first_byte(other));
  exclusive.close();
  EXPECT_TRUE(open_lock_file(path, true));
  EXPECT_FALSE(open_lock_file(dir / "link", false));  // a link is not opened
}

TEST_F(PlatformFilesTest, FaultFailsOnlyTheChosenOperation) {
  const fault::Scoped plan(
      fault::Plan{.nth = 2, .error_number = ENOSPC, .only = fault::Operation::write});
  const File file = create_new(dir / "f");
  ASSERT_TRUE(file);
  EXPECT_TRUE(write(file, "1", 1));
  EXPECT_FALSE(write(file, "2", 1));
  EXPECT_EQ(last_error(), 112u);
  EXPECT_TRUE(write(file, "3", 1));
  EXPECT_TRUE(flush(file));
  EXPECT_EQ(fault::count(), 3u);  // writes only
  EXPECT_FALSE(fault::crashed());
  EXPECT_EQ(test::read_text(dir / "f"), "13");
}

TEST_F(PlatformFilesTest, FaultCrashFreezesTheDisk) {
  {
    const fault::Scoped plan(fault::Plan{.nth = 2, .mode = fault::Mode::crash});
    EXPECT_TRUE(copy_new(dir / "file.txt", dir / "copy"));
    EXPECT_FALSE(replace(dir / "copy", dir / "file.txt"));
    EXPECT_TRUE(fault::crashed());
    EXPECT_FALSE(remove_file(dir / "copy"));  // clean-up after the crash changes nothing
    EXPECT_FALSE(create_new(dir / "late"));
    EXPECT_EQ(last_error(), 23u);  // EIO
  }
  EXPECT_FALSE(fault::crashed());
  EXPECT_TRUE(fs::exists(dir / "copy"));
  EXPECT_FALSE(fs::exists(dir / "late"));
  EXPECT_TRUE(remove_file(dir / "copy"));  // disarmed: normal again
}

TEST_F(PlatformFilesTest, FaultExitEndsTheProcessBeforeTheOperation) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fault::arm(fault::Plan{.nth = 2, .mode = fault::Mode::exit, .exit_code = 42});
    const File first = create_new(dir / "first");
    const File second = create_new(dir / "second");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_TRUE(fs::exists(dir / "first"));
  EXPECT_FALSE(fs::exists(dir / "second"));
}

TEST_F(PlatformFilesTest, FaultCountsEveryThread) {
  const fault::Scoped counting(fault::Plan{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const fs::path path = dir / ("t" + std::to_string(t) + "-" + std::to_string(i));
        const File file = create_new(path);
        remove_file(path);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fault::count(), 400u);
}

TEST(LastErrorTest, MappingAndThreadLocality) {
  const std::vector<std::pair<int, std::uint32_t>> cases = {
      {ENOENT, 2},         {ENOTDIR, 3},     {EACCES, 5},  {EPERM, 5},   {EEXIST, 80},
      {ENOSPC, 112},       {EBUSY, 32},      {EXDEV, 17},  {EINVAL, 87}, {EAGAIN, 33},
      {ENAMETOOLONG, 206}, {ENOTEMPTY, 145}, {ECHILD, 31},  // no entry: the fallback
  };
  for (const auto& [error_number, expected] : cases) {
    EXPECT_EQ(win32_from_errno(error_number), expected) << error_number;
  }
  EXPECT_STRNE(system_message(2), "");
  set_last_error(5);
  std::thread([] { set_last_errno(ENOENT); }).join();
  EXPECT_EQ(last_error(), 5u);
}

}  // namespace
}  // namespace lumaret::platform
