#include <gtest/gtest.h>

#include <cerrno>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "platform/fault_injection.h"
#include "platform/last_error.h"
#include "platform/shell_link.h"
#include "platform/win_test_support.h"
#include "support/platform/temp_dir.h"

// The shortcut of platform/shell_link.h read back by the system's own shell-link object.

namespace lumaret::platform {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// What the shell-link object reads from a saved shortcut.
struct ReadBack {
  std::wstring target, arguments, working_directory, icon_location;
  std::wstring target_item;  // the target as the shell's item list names it
  int icon_index = -1;
};

// COM for the test's thread, for one scope.
struct ComScope {
  ComScope() { EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  ~ComScope() { CoUninitialize(); }
};

std::optional<ReadBack> read_back(const fs::path& file) {
  const ComScope com;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  IPersistFile* persist = nullptr;
  std::optional<ReadBack> result;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    std::wstring text(32768, L'\0');
    const int capacity = static_cast<int>(text.size());
    ReadBack read;
    const auto take = [&text] { return std::wstring(text.c_str()); };
    if (SUCCEEDED(link->GetPath(text.data(), capacity, nullptr, SLGP_RAWPATH))) {
      read.target = take();
    }
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && SHGetPathFromIDListW(items, text.data())) {
      read.target_item = take();
    }
    CoTaskMemFree(items);
    if (SUCCEEDED(link->GetArguments(text.data(), capacity))) read.arguments = take();
    if (SUCCEEDED(link->GetWorkingDirectory(text.data(), capacity))) {
      read.working_directory = take();
    }
    if (SUCCEEDED(link->GetIconLocation(text.data(), capacity, &read.icon_index))) {
      read.icon_location = take();
    }
    result = read;
  }
  if (persist != nullptr) persist->Release();
  link->Release();
  return result;
}

ShellLink link_to(const fs::path& program) {
  const std::wstring target = program.wstring();
  const std::wstring directory = program.parent_path().wstring();
  return ShellLink{std::u16string(target.begin(), target.end()),
                   std::u16string(directory.begin(), directory.end()),
                   std::u16string(target.begin(), target.end()), 0};
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(test::text_of(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ShellLinkWin, TheSavedShortcutReadsBackThroughTheShellLinkObject) {
  TempDir dir;
  const fs::path install = dir / test::utf8_path("Программы") / "Lumaret";
  const fs::path program = dir.write(install / "Lumaret.exe", "MZ");
  const fs::path file = dir / "Lumaret.lnk";

  ASSERT_EQ(save_shell_link(link_to(program), file), ShellLinkResult::saved) << GetLastError();
  const std::optional<ReadBack> read = read_back(file);
  ASSERT_TRUE(read.has_value());
  // The item list keeps every name exactly; GetPath gives the ANSI form of the stored path on
  // some systems (Wine's shell link replaces what is not ASCII by '?'), so it is compared for an
  // ASCII target below.
  EXPECT_EQ(read->target_item, program.wstring());
  EXPECT_EQ(read->arguments, L"");
  EXPECT_EQ(read->working_directory, install.wstring());
  EXPECT_EQ(read->icon_location, program.wstring());
  EXPECT_EQ(read->icon_index, 0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Lumaret.lnk", "Программы"}))
      << "no temporary file stays";
}

TEST(ShellLinkWin, ASecondSaveReplacesTheShortcutAndAFailedOneLeavesNothing) {
  TempDir dir;
  const fs::path file = dir / "Lumaret.lnk";
  ASSERT_EQ(save_shell_link(link_to(dir / "old" / "Lumaret.exe"), file), ShellLinkResult::saved);
  ASSERT_EQ(save_shell_link(link_to(dir / "new" / "Lumaret.exe"), file), ShellLinkResult::saved);
  const std::optional<ReadBack> read = read_back(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->target, (dir / "new" / "Lumaret.exe").wstring());
  EXPECT_EQ(read->target_item, (dir / "new" / "Lumaret.exe").wstring());
  EXPECT_EQ(read->working_directory, (dir / "new").wstring());

  EXPECT_EQ(save_shell_link(link_to(dir / "Lumaret.exe"), dir / "missing" / "Lumaret.lnk"),
            ShellLinkResult::not_saved);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Lumaret.lnk"}));
}

// The move over the old shortcut is the step that can fail after the save: the old file then
// stays as it was, the error is the system's, and the saved temporary file is gone.
TEST(ShellLinkWin, AFailedReplaceLeavesTheOldShortcut) {
  TempDir dir;
  const fs::path file = dir.write("Lumaret.lnk", "old shortcut");
  ShellLinkResult result;
  {
    const fault::Scoped failing(
        {.nth = 1, .error_number = ENOSPC, .only = fault::Operation::replace});
    result = save_shell_link(link_to(dir / "Lumaret.exe"), file);
  }
  EXPECT_EQ(result, ShellLinkResult::not_saved);
  EXPECT_EQ(last_error(), 112u);
  EXPECT_EQ(test::read_text(file), "old shortcut");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Lumaret.lnk"}));
}

}  // namespace
}  // namespace lumaret::platform
