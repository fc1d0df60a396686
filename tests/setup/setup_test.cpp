#include "setup/setup.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/settings_check_cases.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/test_settings.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::kNoError;
using test::outcome_of;

// A program and a data directory side by side, both existing and empty.
struct Directories {
  Directories() {
    fs::create_directories(root / "program");
    fs::create_directories(root / "data");
  }
  Config config() const {
    Config result;
    result.install_dir = root / "program";
    result.data_dir = root / "data";
    return result;
  }
  test::TempDir root;
};

struct ConstructorCase {
  const char* label;
  void (*change)(Config&, const fs::path& root);
  std::string key;
  std::string expected;
};

void PrintTo(const ConstructorCase& c, std::ostream* out) { *out << c.label; }

class Constructor : public ::testing::TestWithParam<ConstructorCase> {};

// The case that names a linked directory carries "link" in its label.
TEST_P(Constructor, ChecksInOrder) {
  const ConstructorCase& c = GetParam();
  if (const auto reason = test::link_case_unavailable(c.label)) GTEST_SKIP() << *reason;
  Directories dirs;
  fs::create_directories(dirs.root / "program" / "data");
  if (!test::links_unavailable()) {
    fs::create_directory_symlink(dirs.root / "data", dirs.root / "linked");
  }
  Config config = dirs.config();
  c.change(config, dirs.root.path());
  EXPECT_EQ(outcome_of([&] { lumaret::Setup(config, c.key); }), c.expected) << c.label;
}

const std::string kKey = test::dev_release_public_text();

INSTANTIATE_TEST_SUITE_P(
    Table, Constructor,
    ::testing::Values(
        ConstructorCase{"valid", [](Config&, const fs::path&) {}, kKey, kNoError},
        ConstructorCase{"valid without a key", [](Config&, const fs::path&) {}, "", kNoError},
        ConstructorCase{"every accepted mode and channel",
                        [](Config& c, const fs::path&) {
                          c.mode = "diagnostics";
                          c.channel = "testing";
                          c.arch = "386";
                        },
                        kKey, kNoError},
        ConstructorCase{"mode before channel",
                        [](Config& c, const fs::path&) {
                          c.mode = "Update";
                          c.channel = "beta";
                        },
                        kKey, "Неверный режим установки"},
        ConstructorCase{"channel before directories",
                        [](Config& c, const fs::path&) {
                          c.channel = "beta";
                          c.data_dir.clear();
                        },
                        kKey, "Неверный канал"},
        ConstructorCase{"empty program directory",
                        [](Config& c, const fs::path&) { c.install_dir.clear(); }, kKey,
                        "Выберите каталоги программы и данных"},
        ConstructorCase{"empty data directory before the architecture",
                        [](Config& c, const fs::path&) {
                          c.data_dir.clear();
                          c.arch = "x64";
                        },
                        kKey, "Выберите каталоги программы и данных"},
        ConstructorCase{"link in the data directory",
                        [](Config& c, const fs::path& root) { c.data_dir = root / "linked"; }, kKey,
                        "Ссылка/reparse point в пути запрещена"},
        ConstructorCase{
            "data inside program",
            [](Config& c, const fs::path& root) { c.data_dir = root / "program" / "data"; }, kKey,
            "Каталоги программы и данных должны быть отдельными"},
        ConstructorCase{
            "program inside data",
            [](Config& c, const fs::path& root) { c.install_dir = root / "data" / "program"; },
            kKey, "Каталоги программы и данных должны быть отдельными"},
        ConstructorCase{
            "equal after normalisation",
            [](Config& c, const fs::path& root) { c.data_dir = root / "program" / "data" / ".."; },
            kKey, "Каталоги программы и данных должны быть отдельными"},
        ConstructorCase{"equal but for letter case",
                        [](Config& c, const fs::path& root) { c.data_dir = root / "PROGRAM"; },
                        kKey, "Каталоги программы и данных должны быть отдельными"},
        ConstructorCase{"arch x64", [](Config& c, const fs::path&) { c.arch = "x64"; }, kKey,
                        "Неподдерживаемая архитектура"},
        ConstructorCase{"key of 5 bytes", [](Config&, const fs::path&) {}, "c2hvcnQ",
                        "Неверный доверенный ключ релиза"},
        ConstructorCase{"key of 31 bytes", [](Config&, const fs::path&) {}, kKey.substr(0, 42),
                        "Неверный доверенный ключ релиза"},
        ConstructorCase{"key text not base64url", [](Config&, const fs::path&) {},
                        "4F1pxPU9xBW+gCkEfvCGSQdkYNrn-fxDFm4kzQ2PexI", "Неверный base64url"}));

// The same tables as the configuration's check: a Setup refuses every trust key and every
// portal origin that a build may not carry, and accepts the others.
TEST(Setup, RefusesWhatTheBuildMayNotCarry) {
  Directories dirs;
  const std::set<std::string> key_refusals = {"Неверный доверенный ключ релиза",
                                              "Неверный base64url", "Неверная длина base64url"};
  for (const test::SettingCase& c : test::trust_key_cases()) {
    const std::string outcome = outcome_of([&] { lumaret::Setup(dirs.config(), c.text); });
    if (c.accepted) {
      EXPECT_EQ(outcome, kNoError) << c.text << " (" << c.why << ")";
    } else {
      EXPECT_TRUE(key_refusals.contains(outcome)) << c.text << " (" << c.why << "): " << outcome;
    }
  }
  for (const test::SettingCase& c : test::portal_origin_cases()) {
    BuildSettings settings = build_settings();
    settings.portal_origin = c.text;
    const test::SettingsOverride origin(settings);
    EXPECT_EQ(outcome_of([&] { lumaret::Setup(dirs.config(), kKey); }),
              c.accepted ? kNoError : "Недоверенный адрес портала")
        << c.text << " (" << c.why << ")";
  }
}

TEST(Setup, DirectoriesBecomeAbsoluteNormalAndLoseATrailingSeparator) {
  Directories dirs;
  const fs::path saved = fs::current_path();
  fs::current_path(dirs.root.path());
  Config config = dirs.config();
  config.data_dir = "./data/../data";
  config.install_dir = (dirs.root / "program").string() + "/";
  lumaret::Setup setup(config, kKey);
  fs::current_path(saved);
  EXPECT_EQ(setup.data_dir, dirs.root / "data");
  EXPECT_EQ(setup.install_dir, dirs.root / "program");
  EXPECT_EQ(setup.key_path(setup.install_dir / "Lumaret.exe"), "program/Lumaret.exe");
  EXPECT_EQ(setup.trust_key_bytes.size(), 32u);
  EXPECT_TRUE(setup.rows.empty());
  EXPECT_TRUE(setup.runtime_baseline.empty());
}

TEST(Setup, StateAndPointerPaths) {
  Directories dirs;
  const lumaret::Setup setup(dirs.config(), kKey);
  const fs::path data = dirs.root / "data";
  EXPECT_EQ(setup.state("receipts.json"), data / "runtime/lumaret-updater/receipts.json");
  EXPECT_EQ(setup.state("transactions/ab/backups/000002"),
            data / "runtime/lumaret-updater/transactions/ab/backups/000002");
  for (const std::string name : {"../x", "", "a//b", "con"}) {
    EXPECT_EQ(outcome_of([&] { setup.state(name); }), "Небезопасное имя состояния") << name;
  }
  EXPECT_EQ(setup.pointer("shell"), dirs.root / "program/resources/app/package.json");
  EXPECT_EQ(setup.pointer("schedule"), data / "runtime/current.json");
  EXPECT_EQ(setup.pointer("calendar"), data / "runtime/calendar/current.json");
  EXPECT_EQ(outcome_of([&] { setup.pointer("updater"); }), "Неизвестный компонент");
}

struct KeyCase {
  std::string key;
  std::string expected;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.key; }

class TransactionKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TransactionKey, OnlyTheClosedSetIsAccepted) {
  Directories dirs;
  const lumaret::Setup setup(dirs.config(), "");
  EXPECT_EQ(outcome_of([&] { setup.validate_key(GetParam().key); }), GetParam().expected)
      << GetParam().key;
}

const std::string kUserData = "Операция не может изменять пользовательские данные";
const std::string kUnsafe = "Небезопасный путь транзакции";

INSTANTIATE_TEST_SUITE_P(
    Table, TransactionKey,
    ::testing::Values(
        KeyCase{"data/runtime/current.json", kNoError},
        KeyCase{"data/runtime/calendar/current.json", kNoError},
        KeyCase{"data/runtime/lumaret-updater/receipts.json", kNoError},
        KeyCase{"data/runtime/versions/setup-1.2.3-ab/halvarde-core.exe", kNoError},
        KeyCase{"data/runtime/calendar/versions/1.0.0/x.exe", kNoError},
        KeyCase{"program/resources/app/shell-versions/2.0.0/main.js", kNoError},
        KeyCase{"program/Lumaret.exe", kNoError}, KeyCase{"program/locales/ru.pak", kNoError},
        KeyCase{"program/resources/app/package.json", kNoError},
        KeyCase{"program/lumaret-install.json", kNoError}, KeyCase{"program/Lumaret.lnk", kNoError},
        KeyCase{"data/project.sqlite", kUserData},
        KeyCase{"data/runtime/lumaret-updater/setup-pending.json", kUserData},
        KeyCase{"data/runtime/versions", kUserData},
        KeyCase{"data/account/portal-state.json", kUserData},
        KeyCase{"data/Runtime/current.json", kUserData},
        KeyCase{"program/resources/app/other.js", kUserData},
        KeyCase{"program/readme.md", kUserData}, KeyCase{"program/runtime/current.json", kUserData},
        KeyCase{"Data/runtime/current.json", kUserData}, KeyCase{"other/Lumaret.exe", kUserData},
        KeyCase{"data", "Неверный путь транзакции"}, KeyCase{"data/", kUnsafe},
        KeyCase{"/data/runtime/current.json", kUnsafe},
        KeyCase{"data//runtime/current.json", kUnsafe},
        KeyCase{"data/runtime/versions/../../project.sqlite", kUnsafe},
        KeyCase{"data/runtime\\current.json", kUnsafe}));

TEST(Setup, ResolveAndKeyPathConvertBothWays) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  Directories dirs;
  const lumaret::Setup setup(dirs.config(), "");
  const fs::path core = dirs.root / "data/runtime/versions/1.2.3/halvarde-core.exe";
  EXPECT_EQ(setup.resolve("data/runtime/versions/1.2.3/halvarde-core.exe"), core);
  EXPECT_EQ(setup.key_path(core), "data/runtime/versions/1.2.3/halvarde-core.exe");
  EXPECT_EQ(setup.resolve("program/Lumaret.exe"), dirs.root / "program/Lumaret.exe");
  EXPECT_EQ(setup.key_path(dirs.root / "program/./resources/app/../app/package.json"),
            "program/resources/app/package.json");

  EXPECT_EQ(outcome_of([&] { setup.resolve("data/project.sqlite"); }), kUserData);
  EXPECT_EQ(outcome_of([&] { setup.key_path(dirs.root / "data/project.sqlite"); }), kUserData);
  EXPECT_EQ(outcome_of([&] { setup.key_path(dirs.root / "elsewhere/Lumaret.exe"); }),
            "Файл вне выбранной установки");
  // Not a separator on this platform: the name is refused rather than read as two parts.
  EXPECT_EQ(outcome_of([&] { setup.key_path(dirs.root / "data/runtime\\current.json"); }), kUnsafe);

  fs::create_directories(dirs.root / "elsewhere");
  fs::create_directories(dirs.root / "data/runtime");
  fs::create_directory_symlink(dirs.root / "elsewhere", dirs.root / "data/runtime/versions");
  EXPECT_EQ(outcome_of([&] { setup.resolve("data/runtime/versions/1.2.3/halvarde-core.exe"); }),
            "Ссылка/reparse point в пути запрещена");
}

}  // namespace
}  // namespace lumaret
