#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/extract.h"
#include "core/text.h"
#include "platform/fault_injection.h"
#include "support/expect_error.h"
#include "support/makers/zip_maker.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::read_text;
using test::TempDir;
using test::ZipEntry;

FileInfo info(const std::string& content) { return {sha256(content), content.size()}; }

ZipEntry file(const std::string& name, const std::string& data) {
  return ZipEntry::file(name, data);
}

ZipEntry directory(const std::string& name) { return ZipEntry::directory(name); }

// A manifest for the ZIP at `zip`: its digest and size, and the given files.
Manifest manifest_for(const fs::path& zip, std::map<std::string, FileInfo> files) {
  Manifest manifest;
  const std::string bytes = read_text(zip);
  manifest.sha256 = sha256(bytes);
  manifest.size = bytes.size();
  manifest.files = std::move(files);
  return manifest;
}

// Everything below `root`, as relative names, directories with a trailing "/".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = test::generic_utf8(entry.path().lexically_relative(root));
    names.insert(entry.is_directory() ? name + "/" : name);
  }
  return names;
}

TEST(ExtractZip, WritesEveryListedFileAndTheListedDirectories) {
  TempDir dir;
  const std::string big = test::pattern_data(200000);
  const fs::path zip = dir / "pkg.zip";
  test::write_zip(zip, {directory("assets/"), file("main.js", "console.log(1)"),
                        file("assets/big.bin", big).store(), file("локали/ru.pak", "данные"),
                        file("empty.txt", "")});
  const Manifest manifest = manifest_for(zip, {{"main.js", info("console.log(1)")},
                                               {"assets/big.bin", info(big)},
                                               {"локали/ru.pak", info("данные")},
                                               {"empty.txt", info("")}});

  extract_zip(zip, dir / "out", manifest);

  EXPECT_EQ(tree(dir / "out"), (std::set<std::string>{"assets/", "assets/big.bin", "main.js",
                                                      "локали/", "локали/ru.pak", "empty.txt"}));
  EXPECT_EQ(read_text(dir / "out/assets/big.bin"), big);
  EXPECT_EQ(read_text(dir / "out/main.js"), "console.log(1)");
  EXPECT_EQ(read_text(dir / p8("out/локали/ru.pak")), "данные");
  EXPECT_EQ(read_text(dir / "out/empty.txt"), "");
}

// One hostile or broken package: the ZIP's entries, the manifest's files, and optionally a
// change to the written ZIP or to the output directory before the manifest is made from it.
using Prepare = std::function<void(const fs::path& zip, const fs::path& out)>;
using Adjust = std::function<void(Manifest&)>;

struct Case {
  std::string what;
  std::vector<ZipEntry> entries;
  std::map<std::string, FileInfo> files;
  std::string message;
  std::set<std::string> left;  // what the output directory holds afterwards ("dir/" for dirs)
  Prepare prepare;             // run on the written ZIP and the output directory
  Adjust adjust;               // run on the manifest made from the (prepared) ZIP
};

Case make(std::string what, std::vector<ZipEntry> entries, std::map<std::string, FileInfo> files,
          std::string message, std::set<std::string> left = {}, Prepare prepare = nullptr,
          Adjust adjust = nullptr) {
  return {std::move(what), std::move(entries), std::move(files), std::move(message),
          std::move(left), std::move(prepare), std::move(adjust)};
}

// Overwrites the signature of the second local header.
void break_second_local_header(const fs::path& zip, const fs::path&) {
  std::string bytes = read_text(zip);
  const auto second = bytes.find("PK\x03\x04", bytes.find("PK\x03\x04") + 4);
  ASSERT_NE(second, std::string::npos);
  bytes.replace(second, 4, "XXXX");
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

void replace_with_text(const fs::path& zip, const fs::path&) {
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << "not a zip at all";
}

void stale_b(const fs::path&, const fs::path& out) {
  fs::create_directories(out);
  std::ofstream(out / "b.txt") << "b";
}

void stale_b_directory(const fs::path&, const fs::path& out) {
  fs::create_directories(out / "b.txt");
}

std::vector<Case> cases() {
  // Larger than the reader's own buffer, so its end-of-entry check comes too late.
  const std::string big = test::pattern_data(1000000, 7);
  const FileInfo big_cut{sha256(big.substr(0, 70000)), 70000};
  return {
      make("ZIP digest differs", {file("a.txt", "a")}, {{"a.txt", info("a")}},
           "Хеш/размер ZIP не совпадает с подписанным манифестом", {}, nullptr,
           [](Manifest& m) { m.sha256 = sha256(std::string("other")); }),
      make("ZIP size differs, refused before the broken archive is opened",
           {file("a.txt", "a"), file("b.txt", "b")}, {{"a.txt", info("a")}, {"b.txt", info("b")}},
           "Хеш/размер ZIP не совпадает с подписанным манифестом", {}, break_second_local_header,
           [](Manifest& m) { m.size += 1; }),
      make("not a ZIP", {file("a.txt", "a")}, {{"a.txt", info("a")}}, "Не удалось открыть ZIP", {},
           replace_with_text),
      make("name not UTF-8", {file("xx.txt", "a").raw_name("\xff\xfe.txt")}, {},
           "Имя ZIP не является UTF-8"),
      make("name flagged as UTF-8 that is not (the reader warns)",
           {file("дxx.txt", "a").raw_name("\xff\xfe\xff\xfe.txt")}, {},
           "Имя ZIP не является UTF-8"),
      make("dot-dot segment", {file("../evil.txt", "a")}, {{"../evil.txt", info("a")}},
           "Небезопасный путь ZIP"),
      make("inner dot-dot segment", {file("a/../../evil.txt", "a")}, {}, "Небезопасный путь ZIP"),
      make("absolute name", {file("/evil.txt", "a")}, {}, "Небезопасный путь ZIP"),
      // The reader turns backslashes into separators before the name is checked.
      make("backslash dot-dot segment", {file("..\\evil.txt", "a")}, {}, "Небезопасный путь ZIP"),
      make("drive letter", {file("c:\\evil.txt", "a")}, {}, "Небезопасный путь ZIP"),
      make("device name", {file("con.txt", "a")}, {{"con.txt", info("a")}},
           "Небезопасный путь ZIP"),
      make("trailing space", {file("a.txt ", "a")}, {{"a.txt ", info("a")}},
           "Небезопасный путь ZIP"),
      make("directory with a device name", {directory("aux/")}, {}, "Небезопасный путь ZIP"),
      make("symbolic link", {ZipEntry::symlink("link", "../../etc/passwd")},
           {{"link", info("../../etc/passwd")}}, "Небезопасный путь ZIP"),
      make("case duplicate files", {file("README.md", "one"), file("readme.md", "two")},
           {{"README.md", info("one")}, {"readme.md", info("two")}}, "Дублирующийся файл ZIP",
           {"README.md"}),
      make("file and directory that differ in case", {file("app", "x"), directory("App/")},
           {{"app", info("x")}}, "Дублирующийся файл ZIP", {"app"}),
      make("directory the manifest does not need", {directory("plugins/"), file("a.txt", "a")},
           {{"a.txt", info("a")}}, "Лишний файл или неверный размер в ZIP"),
      make("directory above a file, in another case", {directory("Assets/"), file("assets/a", "a")},
           {{"assets/a", info("a")}}, "Лишний файл или неверный размер в ZIP"),
      make("directories after the files, one too many",
           {directory("a/"), directory("a/b/"), file("a/b/c", "c"), directory("a/b/c2/")},
           {{"a/b/c", info("c")}}, "Лишний файл или неверный размер в ZIP",
           {"a/", "a/b/", "a/b/c"}),
      make("a character device", {file("tty", "").unix_mode(0020644)}, {{"tty", info("")}},
           "Недопустимый тип файла в ZIP"),
      make("file the manifest does not list", {file("a.txt", "a"), file("extra.txt", "x")},
           {{"a.txt", info("a")}}, "Лишний файл или неверный размер в ZIP", {"a.txt"}),
      make("file listed with another size", {file("a.txt", "abc")}, {{"a.txt", info("abcd")}},
           "Лишний файл или неверный размер в ZIP"),
      make("names are looked up byte for byte", {file("A.txt", "a")}, {{"a.txt", info("a")}},
           "Лишний файл или неверный размер в ZIP"),
      make("files above 2 GiB in total",
           {file("a.txt", "a"), file("b.bin", "b").declare_size(2147483648)},
           {{"a.txt", info("a")}, {"b.bin", {sha256(std::string("b")), 2147483648}}},
           "Пакет слишком большой", {"a.txt"}),
      make("file where an earlier entry made a directory", {file("d/f", "1"), file("d", "2")},
           {{"d/f", info("1")}, {"d", info("2")}}, "Не удалось создать файл из архива",
           {"d/", "d/f"}),
      make("data longer than declared", {file("big.bin", big).declare_size(70000)},
           {{"big.bin", big_cut}}, "Распакованный файл больше допустимого", {"big.bin"}),
      make("stored data longer than declared", {file("big.bin", big).store().declare_size(70000)},
           {{"big.bin", big_cut}}, "Распакованный файл больше допустимого", {"big.bin"}),
      // The reader itself notices the missing bytes at the end of the entry.
      make("data shorter than declared", {file("a.txt", "abc").declare_size(5)},
           {{"a.txt", {sha256(std::string("abc")), 5}}}, "Ошибка данных ZIP", {"a.txt"}),
      make("content differs from the manifest", {file("a.txt", "abc")}, {{"a.txt", info("abd")}},
           "Хеш распакованного файла неверен", {"a.txt"}),
      make("broken local header of a later entry", {file("a.txt", "a"), file("b.txt", "b")},
           {{"a.txt", info("a")}, {"b.txt", info("b")}}, "Ошибка ZIP-архива", {"a.txt"},
           break_second_local_header),
      make("central and local headers disagree on the size",
           {file("a.txt", "a"), file("b.txt", "b").central_size(2)},
           {{"a.txt", info("a")}, {"b.txt", info("b")}}, "Ошибка ZIP-архива", {"a.txt"}),
      make("central and local headers disagree on the CRC",
           {file("a.txt", "a"), file("b.txt", "b").central_crc_differs()},
           {{"a.txt", info("a")}, {"b.txt", info("b")}}, "Ошибка ZIP-архива", {"a.txt"}),
      make("manifest file missing, reported after every entry",
           {file("a.txt", "a"), file("c.txt", "c")},
           {{"a.txt", info("a")}, {"b.txt", info("b")}, {"c.txt", info("c")}},
           "В ZIP отсутствует обязательный файл", {"a.txt", "c.txt"}),
      make("a stale file does not stand in for a missing one", {file("a.txt", "a")},
           {{"a.txt", info("a")}, {"b.txt", info("b")}}, "В ZIP отсутствует обязательный файл",
           {"a.txt", "b.txt"}, stale_b),
      make("manifest file arrives as a directory", {directory("assets/")}, {{"assets", info("")}},
           "Лишний файл или неверный размер в ZIP"),
      make("a stale directory stands where a manifest file belongs", {file("a.txt", "a")},
           {{"a.txt", info("a")}, {"b.txt", info("b")}}, "Ожидался файл, обнаружен каталог/ссылка",
           {"a.txt", "b.txt/"}, stale_b_directory),
  };
}

TEST(ExtractZip, RefusesEachViolationWithItsMessageAndWritesNothingOutside) {
  for (const Case& c : cases()) {
    TempDir dir;
    const fs::path zip = dir / "pkg.zip";
    const fs::path out = dir / "stage/out";
    test::write_zip(zip, c.entries);
    if (c.prepare) c.prepare(zip, out);
    Manifest manifest = manifest_for(zip, c.files);
    if (c.adjust) c.adjust(manifest);

    EXPECT_EQ(error_of([&] { extract_zip(zip, out, manifest); }), c.message) << c.what;
    std::set<std::string> expected{"pkg.zip", "stage/", "stage/out/"};
    for (const std::string& name : c.left) expected.insert("stage/out/" + name);
    EXPECT_EQ(tree(dir.path()), expected) << c.what;
  }
}

// What another program may have planted in the output directory before the extraction: each
// would send a write to the file "victim" beside it if the extraction followed it.
struct Planted {
  std::string what;
  std::vector<ZipEntry> entries;
  std::function<void(const fs::path& out, const fs::path& victim)> plant;
  std::string message;
};

// Each plant is refused with its message, and the victim keeps its content.
void expect_refused(const std::vector<Planted>& planted) {
  for (const Planted& c : planted) {
    TempDir dir;
    const fs::path zip = dir / "pkg.zip";
    const fs::path out = dir / "out";
    const fs::path victim = dir.write("victim", "precious");
    fs::create_directory(out);
    c.plant(out, victim);
    test::write_zip(zip, c.entries);
    std::map<std::string, FileInfo> files;
    for (const ZipEntry& entry : c.entries) {
      if (entry.kind == ZipEntry::Kind::file) files[entry.name] = info(entry.data);
    }

    EXPECT_EQ(error_of([&] { extract_zip(zip, out, manifest_for(zip, files)); }), c.message)
        << c.what;
    EXPECT_EQ(read_text(victim), "precious") << c.what;
  }
}

TEST(ExtractZip, NeverWritesThroughAPlantedHardLink) {
  expect_refused({
      {"hard link under a file's name",
       {file("a.txt", "hostile")},
       [](const fs::path& out, const fs::path& victim) {
         fs::create_hard_link(victim, out / "a.txt");
       },
       "Не удалось создать файл из архива"},
      {"hard link below a directory the ZIP lists",
       {directory("d/"), file("d/a.txt", "hostile")},
       [](const fs::path& out, const fs::path& victim) {
         fs::create_directory(out / "d");
         fs::create_hard_link(victim, out / "d/a.txt");
       },
       "Не удалось создать файл из архива"},
  });
}

TEST(ExtractZip, NeverWritesThroughAPlantedSymbolicLink) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  expect_refused({
      {"symbolic link under a file's name",
       {file("a.txt", "hostile")},
       [](const fs::path& out, const fs::path& victim) {
         fs::create_symlink(victim, out / "a.txt");
       },
       "Ссылка/reparse point в пути запрещена"},
      {"symbolic link in place of a directory",
       {file("d/victim", "hostile")},
       [](const fs::path& out, const fs::path& victim) {
         fs::create_directory_symlink(victim.parent_path(), out / "d");
       },
       "Ссылка/reparse point в пути запрещена"},
  });
}

TEST(ExtractZip, EveryWrittenBlockPassesTheFaultSeam) {
  TempDir dir;
  const fs::path zip = dir / "pkg.zip";
  test::write_zip(zip, {file("a.txt", "a")});
  const Manifest manifest = manifest_for(zip, {{"a.txt", info("a")}});
  const platform::fault::Scoped failing(
      {.nth = 1, .error_number = ENOSPC, .only = platform::fault::Operation::write});

  EXPECT_EQ(error_of([&] { extract_zip(zip, dir / "out", manifest); }),
            "Ошибка записи распакованного файла");
  EXPECT_EQ(platform::fault::count(), 1u);
}

}  // namespace
}  // namespace lumaret
