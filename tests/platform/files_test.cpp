#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/last_error.h"
#include "support/platform/temp_dir.h"

// The contract of platform/files.h that every system keeps; what only one system can show
// (links, special files, processes started by fork, the system's own error numbers where the
// two differ) is in files_posix_test.cpp and files_win_test.cpp.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;

class PlatformFilesTest : public testing::Test {
 protected:
  PlatformFilesTest() {
    dir.write("file.txt", "content");
    fs::create_directory(dir / "sub");
  }
  test::TempDir dir;
};

TEST_F(PlatformFilesTest, AttributesOfFilesDirectoriesAndMissingPaths) {
  const auto file = attributes(dir / "file.txt");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->directory);
  EXPECT_FALSE(file->reparse_point);
  EXPECT_FALSE(file->special);
  const auto sub = attributes(dir / "sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->directory);
  EXPECT_FALSE(sub->reparse_point);
  EXPECT_FALSE(attributes(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
}

TEST(ReparseTags, OnlyNameSurrogatesAreLinks) {
  const struct {
    const char* tag_name;
    std::uint32_t tag;
    bool link;
  } cases[] = {
      {"symbolic link", 0xA000000C, true},
      {"mount point or junction", 0xA0000003, true},
      {"WSL symbolic link", 0xA000001D, true},
      {"unknown tag with the name-surrogate bit", 0x20001234, true},
      {"OneDrive cloud file", 0x9000001A, false},
      {"OneDrive cloud file, provider 1", 0x9000101A, false},
      {"cloud file, provider 7", 0x9000701A, false},
      {"OneDrive, old tag", 0x80000021, false},
      {"deduplicated file", 0x80000013, false},
      {"WOF compressed file", 0x80000017, false},
      {"app execution alias", 0x8000001B, false},
      {"unknown third-party tag", 0x00001234, false},
      {"no tag", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(reparse_tag_is_link(c.tag), c.link) << c.tag_name;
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

  EXPECT_FALSE(create_new(dir / "file.txt"));
  EXPECT_EQ(last_error(), 80u);
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");
}

TEST_F(PlatformFilesTest, HeldDirectoriesCreateTheirEntriesExclusively) {
  for (const char* name : {"file.txt", "missing"}) {
    EXPECT_FALSE(open_directory(dir / name)) << name;
  }
  const File root = open_directory(dir / "sub");
  ASSERT_TRUE(root);
  const File inner = enter_directory(root, "inner");
  ASSERT_TRUE(inner);
  EXPECT_TRUE(fs::is_directory(dir / "sub/inner"));
  EXPECT_TRUE(enter_directory(root, "inner"));  // entered again once it exists
  ASSERT_TRUE(create_new_in(root, "plain"));
  EXPECT_FALSE(enter_directory(root, "plain"));
  EXPECT_EQ(last_error(), 3u);

  {
    const File made = create_new_in(inner, "new.txt");
    ASSERT_TRUE(made);
    EXPECT_TRUE(write(made, "abc", 3));
  }
  EXPECT_EQ(test::read_text(dir / "sub/inner/new.txt"), "abc");
  // A second name of another file planted in the directory is never written through.
  fs::create_hard_link(dir / "file.txt", dir / "sub/inner/hard");
  for (const char* name : {"hard", "new.txt"}) {
    EXPECT_FALSE(create_new_in(inner, name)) << name;
    EXPECT_EQ(last_error(), 80u) << name;
  }
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");
  EXPECT_EQ(test::read_text(dir / "sub/inner/new.txt"), "abc");
}

TEST_F(PlatformFilesTest, SameFileComparesIdentitiesNotSpellings) {
  fs::create_hard_link(dir / "file.txt", dir / "second-name");
  EXPECT_TRUE(same_file(dir / "file.txt", dir / "second-name"));
  EXPECT_TRUE(same_file(dir / "sub", dir / "sub/../sub"));
  EXPECT_FALSE(same_file(dir / "file.txt", dir / "sub"));
  EXPECT_FALSE(same_file(dir / "file.txt", dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
}

TEST_F(PlatformFilesTest, FileOwnsItsHandle) {
  File file = create_new(dir / "owned");
  ASSERT_TRUE(file);
  const NativeHandle handle = file.native();
  File moved = std::move(file);
  EXPECT_FALSE(file);
  EXPECT_EQ(moved.native(), handle);
  File assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved);
  EXPECT_EQ(assigned.native(), handle);
  assigned.close();
  EXPECT_FALSE(assigned);
  EXPECT_TRUE(remove_file(dir / "owned")) << "nothing holds the file any more";
}

TEST_F(PlatformFilesTest, ReplaceMoveCopyRemove) {
  const fs::path a = dir.write("a.txt", "A");
  EXPECT_TRUE(replace(a, dir / "file.txt"));
  EXPECT_EQ(test::read_text(dir / "file.txt"), "A");
  EXPECT_FALSE(fs::exists(a));

  const fs::path b = dir.write("b.txt", "B");
  EXPECT_FALSE(move(b, dir / "file.txt"));  // no replace
  EXPECT_EQ(test::read_text(dir / "file.txt"), "A");
  EXPECT_EQ(test::read_text(b), "B");
  EXPECT_TRUE(move(b, dir / "sub/b.txt"));
  EXPECT_EQ(test::read_text(dir / "sub/b.txt"), "B");
  EXPECT_FALSE(fs::exists(b));

  EXPECT_TRUE(copy_new(dir / "file.txt", dir / "copy.txt"));
  EXPECT_EQ(test::read_text(dir / "copy.txt"), "A");
  EXPECT_FALSE(copy_new(dir / "sub/b.txt", dir / "copy.txt"));
  EXPECT_EQ(last_error(), 80u);
  EXPECT_EQ(test::read_text(dir / "copy.txt"), "A");
  EXPECT_FALSE(copy_new(dir / "sub", dir / "copied-dir"));  // only regular files
  EXPECT_FALSE(fs::exists(dir / "copied-dir"));

  EXPECT_FALSE(remove_file(dir / "missing"));
  EXPECT_EQ(last_error(), 2u);
  EXPECT_FALSE(remove_directory(dir / "sub"));  // not empty
  EXPECT_EQ(last_error(), 145u);
  EXPECT_TRUE(remove_file(dir / "sub/b.txt"));
  EXPECT_TRUE(remove_directory(dir / "sub"));
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

// A tree goes whole, a missing one is nothing to do, and a removal that fails leaves what it
// could not remove with the directories above it while the rest goes.
TEST_F(PlatformFilesTest, RemoveTreeRemovesWhatItCanAndReportsTheRest) {
  dir.write("tree/a/one.txt", "1");
  dir.write("tree/a/b/two.txt", "2");
  dir.write("tree/three.txt", "3");
  fs::create_directories(dir / "tree/empty");
  EXPECT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_TRUE(remove_tree(dir / "tree"));
  EXPECT_TRUE(remove_tree(dir / "missing/deeper"));
  EXPECT_TRUE(remove_tree(dir / "file.txt"));
  EXPECT_FALSE(fs::exists(dir / "file.txt"));

  dir.write("kept/a/only.txt", "1");
  {
    const fault::Scoped failing({.nth = 1, .error_number = EIO, .only = fault::Operation::remove});
    EXPECT_FALSE(remove_tree(dir / "kept"));
    EXPECT_NE(last_error(), 0u);
  }
  EXPECT_TRUE(fs::exists(dir / "kept/a/only.txt"));
  EXPECT_TRUE(fs::exists(dir / "sub"));
}

TEST_F(PlatformFilesTest, LockFileModes) {
  const fs::path path = dir / "x.lock";
  File exclusive = open_lock_file(path, true);
  ASSERT_TRUE(exclusive);
  EXPECT_FALSE(open_lock_file(path, true));
  EXPECT_EQ(last_error(), 32u);
  exclusive.close();

  File shared = open_lock_file(path, false);  // byte-lock mode opens with full sharing
  ASSERT_TRUE(shared);
  EXPECT_TRUE(lock_first_byte(shared));
  const File other = open_lock_file(path, false);
  ASSERT_TRUE(other) << "a byte lock does not keep openers out";
  EXPECT_FALSE(lock_first_byte(other));
  EXPECT_EQ(last_error(), 33u);
  unlock_first_byte(shared);
  EXPECT_TRUE(lock_first_byte(other));
  EXPECT_TRUE(fs::exists(path)) << "lock files stay";
}

TEST_F(PlatformFilesTest, FaultFailsOnlyTheChosenOperation) {
  const fault::Scoped plan(
      fault::Plan{.nth = 2, .error_number = ENOSPC, .only = fault::Operation::write});
  {
    const File file = create_new(dir / "f");
    ASSERT_TRUE(file);
    EXPECT_TRUE(write(file, "1", 1));
    EXPECT_FALSE(write(file, "2", 1));
    EXPECT_EQ(last_error(), 112u);
    EXPECT_TRUE(write(file, "3", 1));
    EXPECT_TRUE(flush(file));
  }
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

TEST_F(PlatformFilesTest, FaultCountsEveryThread) {
  const fault::Scoped counting(fault::Plan{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const fs::path path = dir / ("t" + std::to_string(t) + "-" + std::to_string(i));
        create_new(path);  // closed at once: the removal finds nobody holding the file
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

  // The other thread sets its error while this one waits without a call of the system, which
  // may set the thread's error itself.
  std::atomic<int> step{0};
  std::uint32_t seen_there = 0;
  std::thread other([&] {
    while (step.load() != 1) {
    }
    set_last_errno(ENOENT);
    seen_there = last_error();
    step.store(2);
  });
  set_last_error(5);
  step.store(1);
  while (step.load() != 2) {
  }
  const std::uint32_t seen_here = last_error();
  other.join();
  EXPECT_EQ(seen_here, 5u);
  EXPECT_EQ(seen_there, 2u);
  set_last_errno(EEXIST);
  EXPECT_EQ(last_error(), 80u);
}

}  // namespace
}  // namespace lumaret::platform
