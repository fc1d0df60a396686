#include "core/locks.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/expect_error.h"
#include "support/platform/handles.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/processes/holding_child.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;
using test::error_of;
using test::Hold;
using test::HoldingChild;

constexpr const char* kHeld = "Другой updater/приложение удерживает блокировку";
constexpr const char* kAppRunning = "Приложение ещё работает";

TEST(LockTest, CreatesTheFileAndParentsAndLeavesThemBehind) {
  test::TempDir dir;
  for (bool byte_lock : {false, true}) {
    const fs::path path = dir / (byte_lock ? "byte" : "open") / "state/x.lock";
    {
      const Lock lock(path, byte_lock);
      EXPECT_NE(lock.handle, -1);
      EXPECT_EQ(lock.byte_lock, byte_lock);
      EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(fs::file_size(path), 0u) << path;
  }
}

TEST(LockTest, TwoLocksOfOneProcessExcludeEachOther) {
  test::TempDir dir;
  for (const auto& [byte_lock, message] : {std::pair{false, kHeld}, std::pair{true, kAppRunning}}) {
    const fs::path path = dir / (byte_lock ? "byte.lock" : "open.lock");
    {
      const Lock first(path, byte_lock);
      EXPECT_EQ(error_of([&] { Lock second(path, byte_lock); }), message) << byte_lock;
    }
    EXPECT_NO_THROW(Lock again(path, byte_lock)) << byte_lock;  // released by the destructor
  }
}

TEST(LockTest, LocksExcludeAnotherProcessUntilItEnds) {
  test::TempDir dir;
  for (const auto& [byte_lock, message] : {std::pair{false, kHeld}, std::pair{true, kAppRunning}}) {
    const fs::path path = dir / (byte_lock ? "byte.lock" : "open.lock");
    HoldingChild child({byte_lock ? Hold::What::byte_lock : Hold::What::lock, path});
    ASSERT_TRUE(child.holding()) << byte_lock;
    EXPECT_EQ(error_of([&] { Lock mine(path, byte_lock); }), message) << byte_lock;
    child.finish();
    EXPECT_NO_THROW(Lock mine(path, byte_lock)) << byte_lock;
  }
}

TEST(LockTest, ByteLockAgainstTheRunningApplication) {
  test::TempDir dir;
  const fs::path path = dir / "app.lock";
  {
    HoldingChild opened({Hold::What::open, path});  // merely open, full sharing
    ASSERT_TRUE(opened.holding());
    EXPECT_NO_THROW(Lock lock(path, true));
  }
  HoldingChild application({Hold::What::record_lock, path});
  ASSERT_TRUE(application.holding());
  const std::size_t before = test::open_handles();
  EXPECT_EQ(error_of([&] { Lock lock(path, true); }), kAppRunning);
  EXPECT_EQ(test::open_handles(), before);  // the handle opened for the attempt is closed
}

TEST(LockTest, RefusesLinksAndUnopenableFiles) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  test::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_symlink(dir / "real/target.lock", dir / "real/file-link.lock");
  for (bool byte_lock : {false, true}) {
    EXPECT_EQ(error_of([&] { Lock lock(dir / "link/app.lock", byte_lock); }),
              "Ссылка/reparse point в пути запрещена");
    EXPECT_EQ(error_of([&] { Lock lock(dir / "link/sub/app.lock", byte_lock); }),
              "Ссылка/reparse point в пути запрещена");
    EXPECT_EQ(error_of([&] { Lock lock(dir / "real/file-link.lock", byte_lock); }),
              "Ссылка/reparse point в пути запрещена");
    EXPECT_EQ(error_of([&] { Lock lock(dir / "real", byte_lock); }), kHeld);  // a directory
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "real"))
    names.push_back(path_utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{"file-link.lock"});
}

TEST(RuntimeFileTest, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"version", true},
      {"locales/ru.pak", true},
      {"locales/en-US.pak", true},
      {"resources/app/main.js", true},
      {"resources/app/preload.cjs", true},
      {"resources/app/shell-modules.cjs", true},
      {"resources/app/module-runtime.cjs", true},
      {"resources/app/package.json", true},
      {"resources/app/assets/icon.png", true},
      {"resources/app/assets/deep/er/x", true},
      {"ffmpeg.dll", true},
      {"Lumaret.EXE", true},
      {"icudtl.dat", true},
      {"snapshot_blob.bin", true},
      {"resources.pak", true},
      {"vk_swiftshader_icd.json", true},
      {"LICENSES.chromium.html", true},
      {"LICENSE", true},
      {"LICENSE.electron", true},
      {"lumaret-install.json", false},
      {"locales/ru.txt", false},
      {"locales/sub/ru.pak", true},
      {"resources/app/other.js", false},
      {"resources/app/main.js.map", false},
      {"resources/app/sub/main.js", false},
      {"resources/app.asar", false},
      {"sub/x.dll", false},
      {"readme.md", false},
      {"license", false},
      {"dll", false},
      {"version.txt", true},
      {"versions", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(runtime_file(name), expected) << name;
}

}  // namespace
}  // namespace lumaret
