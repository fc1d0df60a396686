#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Installation;
using test::InstallationSpec;

const std::string kKey = test::dev_release_public_text();

TEST(VerifyActive, AFreshInstallationVerifies) {
  test::TempDir root;
  for (const char* kind : {"shell-payload", "shell-runtime"}) {
    InstallationSpec spec;
    spec.shell->kind = kind;
    const Installation installation(root / kind, spec);
    lumaret::Setup setup(installation.config(), kKey);
    setup.derive_arch();
    for (const char* component : {"shell", "schedule", "calendar"}) {
      EXPECT_EQ(test::outcome_of(
                    [&] { setup.verify_active(component, installation.manifest(component)); }),
                test::kNoError)
          << kind << " " << component;
      EXPECT_TRUE(setup.verified_installed(component, setup.installed(component)))
          << kind << " " << component;
    }
  }
}

struct DamageCase {
  const char* label;
  std::string component;
  std::function<void(const Installation&)> damage;
  std::string code;
  std::string message;
  std::function<json(const Installation&)> details;  // empty: {}
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }

class VerifyDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VerifyDamage, ReportsTheFirstDeviation) {
  const DamageCase& c = GetParam();
  if (const auto reason = test::link_case_unavailable(c.label)) GTEST_SKIP() << *reason;
  test::TempDir root;
  const Installation installation(root.path());
  c.damage(installation);
  lumaret::Setup setup(installation.config(), kKey);
  const auto failure = test::diagnostic_of(
      [&] { setup.verify_active(c.component, installation.manifest(c.component)); });
  ASSERT_TRUE(failure) << c.label << ": " << test::outcome_of([&] {
    setup.verify_active(c.component, installation.manifest(c.component));
  });
  EXPECT_EQ(failure->code, c.code) << c.label;
  EXPECT_EQ(failure->what(), c.message) << c.label;
  EXPECT_EQ(failure->details, c.details ? c.details(installation) : json::object()) << c.label;
  EXPECT_EQ(failure->details.dump().find(root.path().string()), std::string::npos) << c.label;
  EXPECT_FALSE(setup.verified_installed(c.component, setup.installed(c.component))) << c.label;
}

void set_member(const Installation& installation, const std::string& component,
                const std::string& key, const json& value) {
  installation.edit_pointer(component, [&](json& pointer) { pointer[key] = value; });
}

void drop_receipt(const Installation& installation, const std::string& component) {
  installation.edit_receipts([&](json& receipts) { receipts.erase(component); });
}

// The five details of a size or digest deviation of one file, with its actual content.
std::function<json(const Installation&)> file_details(const std::string& component,
                                                      const std::string& name) {
  return [=](const Installation& installation) {
    const FileInfo expected = installation.manifest(component).files.at(name);
    const std::string actual = test::read_text(installation.file(component, name));
    return json{{"file", name},
                {"expected_size", expected.size},
                {"actual_size", actual.size()},
                {"expected_sha256", expected.sha256},
                {"actual_sha256", sha256(actual)}};
  };
}

std::function<json(const Installation&)> file_only(const std::string& name) {
  return [=](const Installation&) { return json{{"file", name}}; };
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifyDamage,
    ::testing::Values(
        DamageCase{"one byte changed", "shell",
                   [](const Installation& i) { i.change_file("shell", "preload.cjs"); },
                   "file_hash_mismatch", "SHA-256 файла не совпадает с манифестом",
                   file_details("shell", "preload.cjs")},
        DamageCase{"one byte longer: size before digest", "calendar",
                   [](const Installation& i) {
                     i.grow_file("calendar", "lumaret-calendar-core-windows-amd64.exe");
                   },
                   "file_size_mismatch", "Размер файла не совпадает с манифестом",
                   file_details("calendar", "lumaret-calendar-core-windows-amd64.exe")},
        DamageCase{"file missing", "schedule",
                   [](const Installation& i) { i.remove_file("schedule", "halvarde-core.exe"); },
                   "file_missing", "Отсутствует файл из подписанного состава",
                   file_only("halvarde-core.exe")},
        DamageCase{"a link in place of a file mapped by the pointer", "schedule",
                   [](const Installation& i) {
                     drop_receipt(i, "schedule");
                     i.link_file("schedule", "halvarde-core.exe");
                   },
                   "file_unreadable_or_unsafe", "Не удалось безопасно прочитать файл",
                   file_only("halvarde-core.exe")},
        DamageCase{"a link in place of a file mapped by the receipt", "shell",
                   [](const Installation& i) { i.link_file("shell", "main.js"); },
                   "receipt_paths_invalid", "Неверный путь сохранённой установки", nullptr},
        DamageCase{"receipt omits a file", "shell",
                   [](const Installation& i) {
                     i.edit_receipts([](json& r) { r["shell"]["paths"].erase("preload.cjs"); });
                   },
                   "file_set_mismatch", "Неполный набор файлов",
                   [](const Installation&) {
                     return json{{"expected_count", 5}, {"actual_count", 4}};
                   }},
        DamageCase{"core pointer with an empty path and no receipt", "schedule",
                   [](const Installation& i) {
                     drop_receipt(i, "schedule");
                     set_member(i, "schedule", "path", "");
                   },
                   "file_mapping_missing", "Нет пути для файла из подписанного состава",
                   file_only("halvarde-core.exe")},
        DamageCase{"receipt path through a link", "schedule",
                   [](const Installation& i) {
                     const fs::path versions = i.data_dir / "runtime" / "versions";
                     fs::rename(versions, i.root / "moved-versions");
                     fs::create_directory_symlink(i.root / "moved-versions", versions);
                   },
                   "receipt_paths_invalid", "Неверный путь сохранённой установки", nullptr},
        DamageCase{"pointer not json", "schedule",
                   [](const Installation& i) { i.write_pointer("schedule", "{"); },
                   "pointer_read_failed", "Не удалось прочитать указатель компонента",
                   [](const Installation&) {
                     return json{{"json_error_id", 101}};
                   }},
        DamageCase{"pointer names another version", "shell",
                   [](const Installation& i) { set_member(i, "shell", "version", "1.2.3.4.5"); },
                   "pointer_version_mismatch", "Версия в указателе не совпадает с манифестом",
                   [](const Installation&) {
                     return json{{"expected_version", "2.0.0"}, {"actual_version", "1.2.3.4.5"}};
                   }},
        DamageCase{
            "pointer version filtered", "calendar",
            [](const Installation& i) { set_member(i, "calendar", "version", "1.2.3-/home/user"); },
            "pointer_version_mismatch", "Версия в указателе не совпадает с манифестом",
            [](const Installation&) {
              return json{{"expected_version", "1.2.3"}, {"actual_version", "invalid_or_redacted"}};
            }},
        DamageCase{"shell name", "shell",
                   [](const Installation& i) { set_member(i, "shell", "name", "lumaret"); },
                   "shell_name_mismatch", "Неверное имя оболочки в указателе", nullptr},
        DamageCase{"shell main names another file", "shell",
                   [](const Installation& i) {
                     i.edit_pointer("shell", [](json& p) {
                       std::string main = p["main"];
                       p["main"] = main.substr(0, main.size() - 7) + "app.js";
                     });
                   },
                   "shell_target_mismatch", "Указатель оболочки ведёт не на файл из манифеста",
                   file_only("main.js")},
        DamageCase{"shell main refused without a receipt", "shell",
                   [](const Installation& i) {
                     drop_receipt(i, "shell");
                     set_member(i, "shell", "main", "app.js");
                   },
                   "shell_pointer_invalid", "Недопустимый указатель запуска оболочки", nullptr},
        DamageCase{"bound shell without its binding", "shell",
                   [](const Installation& i) { i.remove_binding(); }, "profile_binding_missing",
                   "Отсутствует привязка установки к профилю", nullptr},
        DamageCase{"foreign binding", "shell", [](const Installation& i) { i.foreign_binding(); },
                   "profile_binding_mismatch",
                   "Привязка установки указывает на другой каталог данных или имеет неверный "
                   "формат",
                   nullptr},
        DamageCase{"schedule pointer and receipt disagree", "schedule",
                   [](const Installation& i) {
                     set_member(i, "schedule", "path",
                                i.file("calendar", "lumaret-calendar-core-windows-amd64.exe"));
                   },
                   "core_target_mismatch", "Указатель ядра ведёт не на файл из манифеста",
                   file_only("halvarde-core.exe")},
        DamageCase{"calendar pointer one level too deep", "calendar",
                   [](const Installation& i) {
                     const fs::path core =
                         i.file("calendar", "lumaret-calendar-core-windows-amd64.exe");
                     const fs::path deeper = core.parent_path() / "deeper" / core.filename();
                     fs::create_directories(deeper.parent_path());
                     fs::copy_file(core, deeper);
                     set_member(i, "calendar", "path", deeper.string());
                   },
                   "core_target_mismatch",
                   "Указатель Календаря ведёт вне допустимого каталога ядра", nullptr},
        DamageCase{"calendar pointer digest", "calendar",
                   [](const Installation& i) { set_member(i, "calendar", "sha256", sha256("x")); },
                   "pointer_hash_mismatch",
                   "SHA-256 в указателе Календаря не совпадает с подписанным манифестом",
                   nullptr}));

TEST(VerifyActive, AReceiptOfAnotherKindLeavesTheMapToThePointer) {
  test::TempDir root;
  InstallationSpec spec;
  spec.shell->runtime_version = "2.0.0";  // runtime and payload share the version
  const Installation installation(root.path(), spec);
  const lumaret::Setup setup(installation.config(), kKey);
  const Manifest runtime = installation.manifest("runtime");
  const std::map<std::string, std::string> paths = setup.active_paths("shell", runtime);
  EXPECT_EQ(paths.size(), runtime.files.size());
  // Compared as paths: Windows takes either separator, so one file may be spelt with both.
  const auto path_of = [&](const std::string& name) {
    return p8(paths.at(name)).lexically_normal();
  };
  EXPECT_EQ(path_of("resources/app/main.js"),
            installation.file("shell", "main.js").lexically_normal());
  EXPECT_EQ(path_of("Lumaret.exe"), (installation.install_dir / "Lumaret.exe").lexically_normal());
  EXPECT_NO_THROW(setup.verify_active("shell", runtime));
}

TEST(VerifyActive, AnUnboundPayloadNeedsNoBinding) {
  test::TempDir root;
  const Installation installation(root.path());
  installation.remove_binding();
  installation.edit_receipts([](json& receipts) { receipts["shell"]["profile_bound"] = false; });
  const lumaret::Setup setup(installation.config(), kKey);
  EXPECT_NO_THROW(setup.verify_active("shell", installation.manifest("shell")));
  // The runtime package itself always requires it.
  InstallationSpec spec;
  spec.shell->kind = "shell-runtime";
  const Installation runtime(root / "runtime", spec);
  runtime.remove_binding();
  runtime.edit_receipts([](json& receipts) { receipts["shell"]["profile_bound"] = false; });
  const auto failure = test::diagnostic_of([&] {
    lumaret::Setup(runtime.config(), kKey).verify_active("shell", runtime.manifest("shell"));
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "profile_binding_missing");
}

TEST(VerifiedInstalled, NeedsPresenceTheReceiptsVersionAndTheContextsArchitecture) {
  test::TempDir root;
  const Installation installation(root.path());
  lumaret::Setup setup(installation.config(), kKey);
  const Installed schedule = setup.installed("schedule");
  EXPECT_FALSE(setup.verified_installed("schedule", schedule)) << "architecture not settled";
  setup.derive_arch();
  EXPECT_TRUE(setup.verified_installed("schedule", schedule));

  Installed other_version = schedule;
  other_version.version = "1.2.4";
  EXPECT_FALSE(setup.verified_installed("schedule", other_version));
  Installed damaged = schedule;
  damaged.state = "damaged";
  EXPECT_FALSE(setup.verified_installed("schedule", damaged));
  setup.receipts.erase("schedule");
  EXPECT_FALSE(setup.verified_installed("schedule", schedule));
}

}  // namespace
}  // namespace lumaret
