#include "core/files.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/fault_injection.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {
namespace fs = std::filesystem;
namespace fault = platform::fault;
using test::error_of;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(path_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kLinkRefused = "Ссылка/reparse point в пути запрещена";

// real/ holds a file; link -> real; dangling -> a missing target; file.txt is a plain file.
// Where the system makes no links, the link cases are left out (and the reason printed).
class FilesTest : public testing::Test {
 protected:
  FilesTest() {
    dir.write("real/inside.txt", "x");
    dir.write("file.txt", "content");
    if (const std::optional<std::string> reason = test::links_unavailable()) {
      std::cout << "link cases left out: " << *reason << "\n";
      return;
    }
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_symlink(dir / "file.txt", dir / "file-link");
  }

  static bool links() { return !test::links_unavailable(); }

  // The operation refuses the link in its path (where there are links).
  static void expect_link_refused(const std::function<void()>& operation) {
    if (links()) {
      EXPECT_EQ(error_of(operation), kLinkRefused);
    }
  }

  test::TempDir dir;
};

TEST_F(FilesTest, NoLinksWalksEveryExistingComponent) {
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir / "real/inside.txt", ""},
      {dir / "not/yet/there.txt", ""},
      {dir / "file.txt/below", ""},           // "not a directory" counts as not found
      {dir / "link/../real/inside.txt", ""},  // normalisation removes the link first
      {dir / "real/./inside.txt", ""},
      {dir / "real/", ""},
      {dir / "link", kLinkRefused},
      {dir / "link/", kLinkRefused},
      {dir / "link/inside.txt", kLinkRefused},
      {dir / "link/missing/deeper.txt", kLinkRefused},
      {dir / "dangling", kLinkRefused},
      {dir / "dangling/x", kLinkRefused},
      {dir / "file-link", kLinkRefused},
  };
  for (const auto& [path, message] : cases) {
    if (message == kLinkRefused && !links()) continue;
    if (message.empty()) {
      EXPECT_NO_THROW(no_links(path)) << path;
    } else {
      EXPECT_EQ(error_of([&] { no_links(path); }), message) << path;
    }
  }
}

TEST_F(FilesTest, RegularAndExistsRegular) {
  std::vector<const char*> not_files = {"real"};
  if (test::make_fifo(dir / "fifo")) not_files.push_back("fifo");
  EXPECT_NO_THROW(regular(dir / "file.txt"));
  EXPECT_TRUE(exists_regular(dir / "file.txt"));
  EXPECT_FALSE(exists_regular(dir / "missing.txt"));
  EXPECT_FALSE(exists_regular(dir / "none/missing.txt"));
  std::vector<const char*> not_regular = not_files;
  not_regular.push_back("missing.txt");
  for (const char* name : not_regular) {
    EXPECT_EQ(error_of([&] { regular(dir / name); }),
              "Ожидался обычный файл: " + path_utf8(dir / name))
        << name;
  }
  for (const char* name : not_files) {
    EXPECT_EQ(error_of([&] { exists_regular(dir / name); }),
              "Ожидался файл, обнаружен каталог/ссылка")
        << name;
  }
  expect_link_refused([&] { regular(dir / "file-link"); });
  expect_link_refused([&] { exists_regular(dir / "link/inside.txt"); });
}

TEST_F(FilesTest, EnsureDirCreatesAndRefusesLinks) {
  ensure_dir(dir / "a/b/c");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  expect_link_refused([&] { ensure_dir(dir / "link/new"); });
  EXPECT_FALSE(fs::exists(dir / "real/new"));
  for (const char* blocked : {"file.txt/sub", "file.txt"}) {
    EXPECT_TRUE(test::error_of([&] {
                  ensure_dir(dir / blocked);
                }).starts_with("Не удалось создать каталог (Win32 "))
        << blocked;
  }
}

TEST_F(FilesTest, WriteAtomicCreatesReplacesAndLeavesNoTemporary) {
  write_atomic(dir / "new/deeper/out.bin", std::vector<unsigned char>{1, 2, 3});
  EXPECT_EQ(test::read_text(dir / "new/deeper/out.bin"), std::string("\x01\x02\x03"));

  write_atomic(dir / "file.txt", std::string("replaced"));
  EXPECT_EQ(test::read_text(dir / "file.txt"), "replaced");

  write_atomic(dir / "file.txt", std::vector<unsigned char>{});
  EXPECT_TRUE(fs::is_regular_file(dir / "file.txt"));
  EXPECT_EQ(fs::file_size(dir / "file.txt"), 0u);
  EXPECT_EQ(names_in(dir / "new/deeper"), std::vector<std::string>{"out.bin"});

  expect_link_refused([&] { write_atomic(dir / "link/out.txt", std::string("x")); });
  expect_link_refused([&] { write_atomic(dir / "file-link", std::string("x")); });
  EXPECT_EQ(test::read_text(dir / "file.txt"), "");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"inside.txt"});
}

TEST_F(FilesTest, WriteAtomicFailureAtEachStepKeepsTheTargetUntilTheMove) {
  // 2.5 MiB go out in chunks of 1 MiB: create, three writes, flush, replace, and the flush of
  // the directory after the move.
  const std::vector<unsigned char> big(5 * 524288, 0x5A);
  const fs::path work = dir / "work";
  const fs::path target = dir.write("work/target.txt", "old");
  {
    const fault::Scoped counting(fault::Plan{});
    write_atomic(dir / "work/other.txt", big);
    EXPECT_EQ(fault::count(), 7u);
  }
  const std::vector<std::string> messages = {
      "Не удалось создать временный файл (Win32 112)",
      "Не удалось записать файл",
      "Не удалось записать файл",
      "Не удалось записать файл",
      "Не удалось синхронизировать файл",
      "Не удалось заменить файл (Win32 112)",
      "Файл заменён, но каталог не синхронизирован (Win32 112)",
  };
  for (std::size_t step = 0; step < messages.size(); ++step) {
    dir.write("work/target.txt", "old");
    const fault::Scoped failing(fault::Plan{.nth = step + 1, .error_number = ENOSPC});
    EXPECT_EQ(error_of([&] { write_atomic(target, big); }), messages[step]) << "step " << step + 1;
    const bool moved = step + 1 == messages.size();  // the failure says which content stands
    EXPECT_EQ(test::read_text(target), moved ? std::string(big.begin(), big.end()) : "old")
        << "step " << step + 1;
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"other.txt", "target.txt"}))
        << "step " << step + 1;
  }
}

TEST_F(FilesTest, ReplaceFile) {
  const fs::path from = dir.write("from.txt", "new");
  replace_file(from, dir / "file.txt");
  EXPECT_EQ(test::read_text(dir / "file.txt"), "new");
  EXPECT_FALSE(fs::exists(from));

  const fs::path again = dir.write("again.txt", "again");
  EXPECT_EQ(error_of([&] { replace_file(again, dir / "real"); }),
            "Не удалось заменить файл (Win32 5)");  // a directory in the way
  EXPECT_EQ(test::read_text(again), "again");
  expect_link_refused([&] { replace_file(again, dir / "file-link"); });
  expect_link_refused([&] { replace_file(dir / "file-link", dir / "x.txt"); });
}

TEST(WithinTest, LexicalContainmentWithAsciiCaseFolding) {
  struct Case {
    fs::path base, candidate;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"/A/b", "/A/b", true},
      {"/A/b", "/a/B/c/d.txt", true},
      {"/A", "/Ac", false},
      {"/A/b", "/A", false},
      {"/A/b", "/A/c", false},
      {"/A/b", "/A/b/../c", false},
      {"/A/b", "/A/c/../b/x", true},
      {"/A/./b", "/A/b/x", true},
      {"/a/b/", "/a/b/c", false},  // a trailing separator matches only itself
      {"/a/b/", "/a/b/", true},
      {"/", "/anything", true},
      {"/\xC3\x84", "/\xC3\xA4", false},  // only ASCII letters fold
      {"/a", "relative", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within(c.base, c.candidate), c.expected) << c.base << " / " << c.candidate;
  }
  EXPECT_TRUE(within(fs::current_path(), "relative"));
  EXPECT_TRUE(same_path("/a/B", "/A/b"));
  EXPECT_FALSE(same_path("/a", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a"));
}

TEST(SafeNameTest, Table) {
  const std::vector<std::string> accepted = {
      "a/b.txt",
      "locales/ru.pak",
      "COM10",
      "console",
      "LPT",
      "COM",
      ".gitignore",
      "a..b",
      "Con1",
      "auxiliary.txt",
      "nul1.txt",
      "\xD0\xB4\xD0\xB0/\xD0\xBD\xD0\xB5\xD1\x82.txt",
      std::string(240, 'x'),
      "a b",
      "COM\xC2\xB9x",
      "CONSOLE .txt",
      " CON.txt",
      "Lumaret.exe",
      "LUMARE~1.EXE.bak",
      "LUMARE~X.EXE",
      "LUMARET~1.EXE",  // a base of nine characters
      "LUMARE~1.EXEC",
      "a~1b.txt",
  };
  const std::vector<std::string> refused = {
      "",
      "/a",
      "a//b",
      "a/",
      ".",
      "..",
      "a/./b",
      "a/../b",
      "a/b.",
      "a/b ",
      "a. /b",
      "con",
      "Con.txt",
      "aux.tar.gz",
      "COM1",
      "com0",
      "lpt9.log",
      "PRN",
      "NUL",
      "CONIN$",
      "conout$.log",
      "x/nul",
      "CON .txt",
      "nul .dll",
      "x/aux   .tar.gz",
      "COM1 .log",
      "LUMARE~1.EXE",
      "lumare~1.exe",
      "PROGR~12",
      "~1",
      "x/A~1.B",
      "LU8D2F~1.EXE/x",
      "COM\xC2\xB9",
      "LPT\xC2\xB2.txt",
      "COM\xC2\xB3",
      "a:b",
      "a\\b",
      "a<b",
      "a>b",
      "a\"b",
      "a|b",
      "a?b",
      "a*b",
      std::string("a\0b", 3),
      "a\x01",
      "a\x1F"
      "b",
      "a\x7F",
      "\xFF",
      "\xC0\x80",
      std::string(241, 'x'),
      std::string(239, 'x') + "/\xD0\xB4",  // 241 bytes, though fewer characters
  };
  for (const std::string& name : accepted) EXPECT_TRUE(safe_name(name)) << name;
  for (const std::string& name : refused) EXPECT_FALSE(safe_name(name)) << name;
}

TEST_F(FilesTest, ReadFileLimits) {
  const fs::path file = dir / "file.txt";  // 7 bytes
  const auto bytes = read_file(file, 7);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "content");
  EXPECT_EQ(error_of([&] { read_file(file, 6); }), "Слишком большой файл");
  EXPECT_TRUE(read_file(dir.write("empty", ""), 0).empty());
  EXPECT_EQ(error_of([&] { read_file(dir / "real", 100); }),
            "Ожидался обычный файл: " + path_utf8(dir / "real"));
  expect_link_refused([&] { read_file(dir / "file-link", 100); });
}

TEST_F(FilesTest, HashFile) {
  std::string large(200001, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const fs::path big = dir.write("big.bin", large);  // several blocks of 64 KiB
  EXPECT_EQ(hash_file(big, large.size()), std::make_pair(sha256(large), std::uint64_t{200001}));
  EXPECT_EQ(hash_file(dir.write("empty", ""), 0),
            std::make_pair(sha256(std::string()), std::uint64_t{0}));
  EXPECT_EQ(error_of([&] { hash_file(big, large.size() - 1); }),
            "Файл превышает ограничение размера");
  EXPECT_EQ(error_of([&] { hash_file(dir / "real", 100); }),
            "Ожидался обычный файл: " + path_utf8(dir / "real"));
  expect_link_refused([&] { hash_file(dir / "file-link", 100); });
}

TEST_F(FilesTest, CopyChecked) {
  const fs::path source = dir.write("tool.sh", "#!/bin/sh\necho hi\n");
  copy_checked(source, dir / "copies/deeper/tool.sh");
  EXPECT_EQ(test::read_text(dir / "copies/deeper/tool.sh"), "#!/bin/sh\necho hi\n");

  // An existing destination is never overwritten.
  EXPECT_EQ(error_of([&] { copy_checked(source, dir / "file.txt"); }),
            "Копирование не удалось (Win32 80)");
  EXPECT_EQ(test::read_text(dir / "file.txt"), "content");

  expect_link_refused([&] { copy_checked(source, dir / "file-link"); });
  expect_link_refused([&] { copy_checked(source, dir / "link/copy.sh"); });
  expect_link_refused([&] { copy_checked(dir / "file-link", dir / "x"); });
  EXPECT_EQ(error_of([&] { copy_checked(dir / "nothing", dir / "x"); }),
            "Ожидался обычный файл: " + path_utf8(dir / "nothing"));
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"inside.txt"});

  const fault::Scoped failing(fault::Plan{.nth = 1, .error_number = EIO});
  EXPECT_EQ(error_of([&] { copy_checked(source, dir / "failed.sh"); }),
            "Копирование не удалось (Win32 23)");
  EXPECT_FALSE(fs::exists(dir / "failed.sh"));
}

}  // namespace
}  // namespace lumaret
