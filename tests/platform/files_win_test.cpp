#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/last_error.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "platform/win_test_support.h"
#include "platform/win_util.h"
#include "support/platform/temp_dir.h"

#include <winioctl.h>

// What Windows itself guarantees for platform/files.h and platform/held_file.h: share modes
// and byte locks hold between two handles and between two processes, a file that another
// process holds open is not replaced, and Cyrillic names pass unchanged.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's answer to one more open of `path`: 0 when it opened (and was closed again).
DWORD open_error(const fs::path& path, DWORD access, DWORD share) {
  const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return 0;
}

struct Opener {
  const char* what;
  DWORD access;
};
const Opener kOpeners[] = {
    {"reader", GENERIC_READ}, {"writer", GENERIC_WRITE}, {"deleter", DELETE}};

TEST(ShareModes, AHandleWithShareModeZeroKeepsEveryOtherOpenerOut) {
  TempDir dir;
  const fs::path path = dir / "held.bin";
  File held = create_new(path);
  ASSERT_TRUE(held);
  for (const Opener& opener : kOpeners) {
    EXPECT_EQ(open_error(path, opener.access, kShareAll), 32u) << opener.what;
  }
  EXPECT_FALSE(open_lock_file(path, false)) << "not even with full sharing";
  EXPECT_EQ(last_error(), 32u);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), 32u);
  held.close();
  for (const Opener& opener : kOpeners) {
    EXPECT_EQ(open_error(path, opener.access, kShareAll), 0u) << opener.what;
  }
}

TEST(ShareModes, AHandleThatSharesOnlyReadingKeepsWritersOut) {
  TempDir dir;
  const fs::path path = dir.write("core.exe", "MZ");
  File held = open_shared_read(path);
  ASSERT_TRUE(held);
  EXPECT_EQ(open_error(path, GENERIC_READ, kShareAll), 0u) << "readers may come";
  EXPECT_EQ(open_error(path, GENERIC_WRITE, kShareAll), 32u);
  EXPECT_EQ(open_error(path, DELETE, kShareAll), 32u);
  const fs::path other = dir.write("other.exe", "XX");
  EXPECT_FALSE(replace(other, path));
  EXPECT_EQ(test::read_text(path), "MZ");
  held.close();
  EXPECT_TRUE(replace(other, path));
  EXPECT_EQ(test::read_text(path), "XX");
}

TEST(ShareModes, AnotherProcessHoldingAFileWithShareModeZeroKeepsThisOneOut) {
  TempDir dir;
  const fs::path path = dir / "updater.lock";
  const fs::path marker = dir / "held";
  auto helper =
      test::holding_helper({"hold", test::text_of(path), "none", test::text_of(marker)}, marker);
  ASSERT_TRUE(helper && !helper->ended());
  EXPECT_FALSE(open_lock_file(path, true));
  EXPECT_EQ(last_error(), 32u);
  EXPECT_FALSE(open_lock_file(path, false));
  EXPECT_EQ(last_error(), 32u);
  EXPECT_FALSE(open_shared_read(path));
  EXPECT_EQ(last_error(), 32u);
  helper->kill();
  ASSERT_TRUE(helper->wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(open_lock_file(path, true)) << "the system released the ended holder's handle";
}

TEST(ShareModes, ThisProcessHoldingAFileWithShareModeZeroKeepsAnotherProcessOut) {
  TempDir dir;
  const fs::path path = dir / "updater.lock";
  const File held = open_lock_file(path, true);
  ASSERT_TRUE(held);
  auto helper = test::start_helper({"hold", test::text_of(path), "all", test::text_of(dir / "m")});
  ASSERT_TRUE(helper.has_value()) << last_error();
  ASSERT_TRUE(helper->wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(helper->exit_code(), 3) << "the helper could not open the file";
  EXPECT_FALSE(fs::exists(dir / "m"));
}

TEST(ByteLocks, AByteLockOfAnotherProcessRefusesTheLockButNotTheOpen) {
  TempDir dir;
  const fs::path path = dir / "app.lock";
  const fs::path marker = dir / "locked";
  auto helper = test::holding_helper({"lock", test::text_of(path), test::text_of(marker)}, marker);
  ASSERT_TRUE(helper && !helper->ended());
  const File file = open_lock_file(path, false);
  ASSERT_TRUE(file) << "the application's lock file stays open to everyone";
  EXPECT_FALSE(lock_first_byte(file));
  EXPECT_EQ(last_error(), 33u);
  helper->kill();
  ASSERT_TRUE(helper->wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(lock_first_byte(file)) << "the system released the ended holder's lock";
  unlock_first_byte(file);
}

TEST(ByteLocks, AByteLockOfThisProcessRefusesAnotherProcess) {
  TempDir dir;
  const fs::path path = dir / "app.lock";
  const File file = open_lock_file(path, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(lock_first_byte(file));
  auto helper = test::start_helper({"lock", test::text_of(path), test::text_of(dir / "m")});
  ASSERT_TRUE(helper.has_value()) << last_error();
  ASSERT_TRUE(helper->wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(helper->exit_code(), 5) << "the helper's LockFileEx failed";
}

TEST(Replace, AFileThatAnotherProcessHoldsOpenIsNotReplacedAndBothFilesStay) {
  TempDir dir;
  const fs::path target = dir.write("package.json", "old");
  const fs::path prepared = dir.write(".lumaret-setup-new-1", "new");
  const fs::path marker = dir / "held";
  for (const char* share : {"none", "read", "read-write"}) {
    SCOPED_TRACE(share);
    fs::remove(marker);
    auto helper =
        test::holding_helper({"hold", test::text_of(target), share, test::text_of(marker)}, marker);
    ASSERT_TRUE(helper && !helper->ended());
    EXPECT_FALSE(replace(prepared, target));
    EXPECT_NE(last_error(), 0u);
    helper->kill();  // the files are read once nobody holds them
    ASSERT_TRUE(helper->wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(test::read_text(target), "old");
    EXPECT_EQ(test::read_text(prepared), "new");
  }
  EXPECT_TRUE(replace(prepared, target)) << "nobody holds it now";
  EXPECT_EQ(test::read_text(target), "new");
  EXPECT_FALSE(fs::exists(prepared));
}

TEST(HeldDirectories, NobodyRenamesOrReplacesADirectoryWhileItIsHeld) {
  TempDir dir;
  const fs::path sub = dir / "sub";
  fs::create_directory(sub);
  {
    const File held = open_directory(sub);
    ASSERT_TRUE(held);
    const File inner = enter_directory(held, "inner");
    ASSERT_TRUE(inner);
    for (const fs::path& path : {sub, sub / "inner"}) {
      EXPECT_FALSE(MoveFileExW(path.c_str(), (dir / "moved").c_str(), 0)) << path;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path;
      EXPECT_FALSE(RemoveDirectoryW(path.c_str())) << path;
    }
    EXPECT_TRUE(create_new_in(inner, "new.txt"));
  }
  EXPECT_TRUE(fs::exists(sub / "inner/new.txt"));
  EXPECT_FALSE(fs::exists(dir / "moved"));
}

TEST(LockFiles, TheHolderOfAnExclusiveLockFileMayDeleteItWhileOthersStayOut) {
  TempDir dir;
  const fs::path path = dir / "x.lock";
  const File held = open_lock_file(path, true);
  ASSERT_TRUE(held);
  for (const Opener& opener : {kOpeners[0], kOpeners[1]}) {
    EXPECT_EQ(open_error(path, opener.access, kShareAll), 32u) << opener.what;
  }
  EXPECT_TRUE(remove_file(path)) << last_error();
}

TEST(WindowsFiles, TheSystemsOwnErrorNumbers) {
  TempDir dir;
  dir.write("file.txt", "A");
  fs::create_directory(dir / "sub");
  EXPECT_FALSE(attributes(dir / "missing-dir" / "below"));
  EXPECT_EQ(last_error(), 3u);
  const fs::path b = dir.write("b.txt", "B");
  EXPECT_FALSE(move(b, dir / "file.txt"));
  EXPECT_EQ(last_error(), 183u) << "ERROR_ALREADY_EXISTS";
  EXPECT_FALSE(create_new(dir / "sub"));
  EXPECT_NE(last_error(), 0u);
  File file = create_new(dir / "owned");
  ASSERT_TRUE(file);
  const auto handle = reinterpret_cast<HANDLE>(file.native());
  file.close();
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(handle, &flags)) << "the handle is really closed";
}

// A symbolic link to a directory, or why this system cannot make one here.
std::optional<std::string> link_refusal(const fs::path& link, const fs::path& target) {
  if (!CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return "this account may not create symbolic links (error " + std::to_string(GetLastError()) +
           ")";
  }
  const DWORD made = GetFileAttributesW(link.c_str());
  if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return "CreateSymbolicLinkW reported success and created no link (as Wine 8 does)";
  }
  return std::nullopt;
}

TEST(WindowsFiles, AReparsePointIsSeenAndNeverFollowed) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  dir.write("sub/inside.txt", "inside");
  if (const auto refusal = link_refusal(dir / "link", dir / "sub")) GTEST_SKIP() << *refusal;
  const auto found = attributes(dir / "link");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->reparse_point);
  EXPECT_FALSE(create_new(dir / "link"));
  EXPECT_FALSE(open_shared_read(dir / "link"));
  EXPECT_FALSE(copy_new(dir / "link", dir / "copied"));
  EXPECT_FALSE(fs::exists(dir / "copied"));
  EXPECT_TRUE(remove_directory(dir / "link")) << "the link itself goes";
  EXPECT_EQ(test::read_text(dir / "sub/inside.txt"), "inside");
}

// Puts a reparse point of a tag of another vendor (`tag`, with a GUID, as such tags need) on the
// empty directory `directory`, as a cloud-file provider does. The reason when the system
// refuses.
std::optional<std::string> reparse_refusal(const fs::path& directory, DWORD tag) {
  const win::Handle handle(
      CreateFileW(directory.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  REPARSE_GUID_DATA_BUFFER buffer{};
  buffer.ReparseTag = tag;
  buffer.ReparseGuid = {0x6c756d61, 0x7265, 0x7420, {0x74, 0x65, 0x73, 0x74, 0x74, 0x61, 0x67}};
  DWORD returned = 0;
  if (!handle ||
      !DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, &buffer,
                       REPARSE_GUID_DATA_BUFFER_HEADER_SIZE, nullptr, 0, &returned, nullptr)) {
    return "the system sets no reparse point (error " + std::to_string(GetLastError()) +
           "; Wine 8 has none of another vendor's tags)";
  }
  return std::nullopt;
}

// A reparse point is a link only when its tag is a name surrogate: a cloud-file folder is the
// folder it is, one with a surrogate tag is refused as a link.
TEST(WindowsFiles, OnlyAReparsePointWithANameSurrogateTagIsALink) {
  TempDir dir;
  fs::create_directory(dir / "cloud");
  fs::create_directory(dir / "surrogate");
  if (const auto refusal = reparse_refusal(dir / "cloud", 0x00001234)) GTEST_SKIP() << *refusal;
  ASSERT_EQ(reparse_refusal(dir / "surrogate", 0x20001234), std::nullopt);
  const auto cloud = attributes(dir / "cloud");
  ASSERT_TRUE(cloud);
  EXPECT_TRUE(cloud->directory);
  EXPECT_FALSE(cloud->reparse_point);
  EXPECT_TRUE(open_directory(dir / "cloud")) << last_error();
  const auto surrogate = attributes(dir / "surrogate");
  ASSERT_TRUE(surrogate);
  EXPECT_TRUE(surrogate->reparse_point);
  EXPECT_FALSE(open_directory(dir / "surrogate"));
}

TEST(WindowsFiles, CyrillicNamesPassUnchanged) {
  TempDir dir;
  const fs::path base = dir / test::utf8_path("Люмарет/данные профиля");
  fs::create_directories(base);
  const fs::path file = base / test::utf8_path("база.sqlite");
  {
    const File created = create_new(file);
    ASSERT_TRUE(created) << last_error();
    ASSERT_TRUE(write(created, "данные", 12));
    ASSERT_TRUE(flush(created));
  }
  const auto found = attributes(file);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->directory);
  ASSERT_TRUE(copy_new(file, base / test::utf8_path("копия")));
  ASSERT_TRUE(move(base / test::utf8_path("копия"), base / test::utf8_path("перенос")));
  ASSERT_TRUE(replace(base / test::utf8_path("перенос"), file));
  EXPECT_EQ(test::read_text(file), "данные");
  {
    const File held = open_shared_read(file);
    ASSERT_TRUE(held);
    EXPECT_EQ(identity(held), identity(file));
  }
  const File lock = open_lock_file(base / "app.lock", false);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock_first_byte(lock));
  EXPECT_TRUE(free_space(base).has_value());
  EXPECT_TRUE(directory_writable(base));

  const std::optional<std::string> text = path_text(file);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\\Люмарет/данные профиля\\база.sqlite") ||
              text->ends_with("\\Люмарет\\данные профиля\\база.sqlite"))
      << *text;
  EXPECT_FALSE(path_text(fs::path(std::wstring{L'a', static_cast<wchar_t>(0xD800)})))
      << "an unpaired surrogate has no UTF-8 form";
}

}  // namespace
}  // namespace lumaret::platform
