#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/makers/pe_maker.h"
#include "support/platform/links.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/processes/fake_core.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Installation;
using test::InstallationSpec;

const std::string kKey = test::dev_release_public_text();
const std::string kPointerInvalid = "Не удалось прочитать или проверить указатель компонента";

std::vector<unsigned char> bytes_of(const fs::path& path) {
  const std::string text = test::read_text(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

fs::path write_core(const fs::path& path, const std::string& version, int exit_code = 0) {
  test::FakeCore core;
  core.version = version;
  core.exit_code = exit_code;
  fs::create_directories(path.parent_path());
  return test::write_fake_core(path, core);
}

TEST(Installed, AFreshInstallationIsPresentEverywhere) {
  test::TempDir root;
  InstallationSpec spec;
  spec.arch = "arm64";
  spec.schedule->version = "1.4.0";
  spec.calendar->version = "3.1.0";
  const Installation installation(root.path(), spec);
  const lumaret::Setup setup(installation.config(), kKey);
  const std::map<std::string, std::string> versions = {
      {"shell", "2.0.0"}, {"schedule", "1.4.0"}, {"calendar", "3.1.0"}};
  for (const auto& [component, version] : versions) {
    const Installed installed = setup.installed(component);
    EXPECT_EQ(installed.state, "present") << component;
    EXPECT_EQ(installed.version, version) << component;
    EXPECT_EQ(installed.arch, "arm64") << component;
    EXPECT_EQ(installed.pointer_diagnostic, json::object()) << component;
    EXPECT_EQ(installed.pointer_bytes, bytes_of(installation.pointer(component))) << component;
    EXPECT_TRUE(installed.binary_path.empty()) << component;
  }
  EXPECT_EQ(test::outcome_of([&] { setup.installed("updater"); }), "Неизвестный компонент");
}

struct PointerCase {
  const char* label;
  std::string component;
  std::function<void(const Installation&)> damage;
  std::string state;
  json diagnostic;      // the expected failure record
  std::string version;  // what `installed` still reports
};

void PrintTo(const PointerCase& c, std::ostream* out) { *out << c.label; }

class PointerFailure : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PointerFailure, IsRecordedNotThrown) {
  const PointerCase& c = GetParam();
  if (const auto reason = test::link_case_unavailable(c.label)) GTEST_SKIP() << *reason;
  test::TempDir root;
  const Installation installation(root.path());
  c.damage(installation);
  const lumaret::Setup setup(installation.config(), kKey);
  const Installed installed = setup.installed(c.component);
  EXPECT_EQ(installed.state, c.state) << c.label;
  EXPECT_EQ(installed.pointer_diagnostic, c.diagnostic) << c.label;
  EXPECT_EQ(installed.version, c.version) << c.label;
  EXPECT_EQ(installed.pointer_diagnostic.dump().find(root.path().string()), std::string::npos);
}

json record(const std::string& code, const std::string& message, json details = json::object()) {
  return {{"reason_code", code}, {"message", message}, {"details", details}};
}

const json kPointerMissing =
    record("pointer_missing", "Отсутствует указатель установленного компонента");

void set_member(const Installation& installation, const std::string& component,
                const std::string& key, const json& value) {
  installation.edit_pointer(component, [&](json& pointer) { pointer[key] = value; });
}

void drop_receipt(const Installation& installation, const std::string& component) {
  installation.edit_receipts([&](json& receipts) { receipts.erase(component); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, PointerFailure,
    ::testing::Values(
        PointerCase{"shell pointer missing: version from the receipt", "shell",
                    [](const Installation& i) { i.remove_pointer("shell"); }, "not_installed",
                    kPointerMissing, "2.0.0"},
        PointerCase{"shell name wrong", "shell",
                    [](const Installation& i) { set_member(i, "shell", "name", "other"); },
                    "damaged", record("shell_name_mismatch", "Неверное имя оболочки в указателе"),
                    "2.0.0"},
        PointerCase{
            "shell main without /main.js", "shell",
            [](const Installation& i) { set_member(i, "shell", "main", "shell-versions/x"); },
            "damaged", record("shell_pointer_invalid", "Недопустимый указатель запуска оболочки"),
            "2.0.0"},
        PointerCase{"shell main leaving resources/app", "shell",
                    [](const Installation& i) {
                      set_member(i, "shell", "main", "shell-versions/../../main.js");
                    },
                    "damaged",
                    record("shell_pointer_invalid", "Недопустимый указатель запуска оболочки"),
                    "2.0.0"},
        PointerCase{
            "shell start-up file missing", "shell",
            [](const Installation& i) { i.remove_file("shell", "module-runtime.cjs"); }, "damaged",
            record("file_missing", "Отсутствует файл оболочки", {{"file", "module-runtime.cjs"}}),
            "2.0.0"},
        PointerCase{"shell pointer not json", "shell",
                    [](const Installation& i) { i.write_pointer("shell", "{\"name\":"); },
                    "damaged", record("pointer_invalid", kPointerInvalid, {{"json_error_id", 101}}),
                    "2.0.0"},
        PointerCase{"shell version missing", "shell",
                    [](const Installation& i) {
                      i.edit_pointer("shell", [](json& p) { p.erase("version"); });
                    },
                    "damaged", record("pointer_invalid", kPointerInvalid), "2.0.0"},
        PointerCase{"shell version invalid: kept, not replaced by the receipt's", "shell",
                    [](const Installation& i) { set_member(i, "shell", "version", "2.x"); },
                    "damaged", record("pointer_invalid", kPointerInvalid), "2.x"},
        PointerCase{"shell executable missing", "shell",
                    [](const Installation& i) { fs::remove(i.install_dir / "Lumaret.exe"); },
                    "damaged", record("pointer_invalid", kPointerInvalid), "2.0.0"},
        PointerCase{"a link in place of the pointer", "schedule",
                    [](const Installation& i) {
                      const fs::path copy = i.root / "pointer-copy.json";
                      fs::copy_file(i.pointer("schedule"), copy);
                      fs::remove(i.pointer("schedule"));
                      fs::create_symlink(copy, i.pointer("schedule"));
                    },
                    "damaged", record("pointer_invalid", kPointerInvalid), "1.2.3"},
        PointerCase{"calendar pointer missing with its receipt", "calendar",
                    [](const Installation& i) { i.remove_pointer("calendar"); }, "damaged",
                    kPointerMissing, "1.2.3"},
        PointerCase{"calendar pointer missing without a receipt", "calendar",
                    [](const Installation& i) {
                      i.remove_pointer("calendar");
                      drop_receipt(i, "calendar");
                    },
                    "not_installed", kPointerMissing, ""},
        PointerCase{"calendar without its directory", "calendar",
                    [](const Installation& i) {
                      fs::remove_all(i.data_dir / "runtime" / "calendar");
                      drop_receipt(i, "calendar");
                    },
                    "not_installed", json::object(), ""},
        PointerCase{"calendar core outside its versions directory", "calendar",
                    [](const Installation& i) {
                      set_member(i, "calendar", "path",
                                 i.file("schedule", "halvarde-core.exe").string());
                    },
                    "damaged", record("pointer_invalid", kPointerInvalid), "1.2.3"},
        PointerCase{"schedule pointer names no executable", "schedule",
                    [](const Installation& i) {
                      set_member(i, "schedule", "path", i.pointer("schedule").string());
                    },
                    "damaged", record("pointer_invalid", kPointerInvalid), "1.2.3"},
        PointerCase{
            "adopted core reports another version", "schedule",
            [](const Installation& i) {
              drop_receipt(i, "schedule");
              set_member(i, "schedule", "source", "detected_binary");
              set_member(i, "schedule", "version", "1.2.4");
            },
            "damaged",
            record("pointer_version_mismatch", "Версия в указателе отличается от версии бинарника"),
            "1.2.4"}));

TEST(Installed, AnAdoptedCoreThatAnswersItsVersionIsPresent) {
  test::TempDir root;
  const Installation installation(root.path());
  drop_receipt(installation, "schedule");
  set_member(installation, "schedule", "source", "detected_binary");
  const lumaret::Setup setup(installation.config(), kKey);
  const Installed installed = setup.installed("schedule");
  EXPECT_EQ(installed.state, "present");
  EXPECT_EQ(installed.version, "1.2.3");
  EXPECT_EQ(installed.binary_path, installation.file("schedule", "halvarde-core.exe"));
}

// A schedule core without a pointer, found beside the shell or in the versions directory.
class DetectedSchedule : public ::testing::Test {
 protected:
  DetectedSchedule() : installation(root.path(), without_schedule()) {}
  static InstallationSpec without_schedule() {
    InstallationSpec spec;
    spec.schedule.reset();
    return spec;
  }
  Installed detect() const {
    return lumaret::Setup(installation.config(), kKey).installed("schedule");
  }

  test::TempDir root;
  const Installation installation;
};

TEST_F(DetectedSchedule, NothingFoundIsPointerMissing) {
  const Installed installed = detect();
  EXPECT_EQ(installed.state, "not_installed");
  EXPECT_EQ(installed.pointer_diagnostic, kPointerMissing);
}

TEST_F(DetectedSchedule, CandidateDirectoriesAndNamesInTheirOrder) {
  const fs::path program = installation.install_dir;
  // A failing candidate is skipped; the first directory that holds a working one wins over a
  // working one in a later directory, whatever the name.
  write_core(program / "resources" / "backend" / "halvarde-backend.exe", "9.0.0", 2);
  write_core(program / "resources" / "app" / "backend" / "lumaret-backend.exe", "1.0.1");
  write_core(program / "resources" / "app" / "backend" / "halvarde-core.exe", "1.0.2");
  write_core(program / "backend" / "halvarde-backend.exe", "1.0.3");
  write_core(installation.data_dir / "runtime" / "versions" / "5.0.0" / "halvarde-core.exe",
             "5.0.0");
  const Installed installed = detect();
  EXPECT_EQ(installed.state, "present");
  EXPECT_EQ(installed.version, "1.0.1");
  EXPECT_EQ(installed.arch, "amd64");
  EXPECT_EQ(installed.binary_path,
            program / "resources" / "app" / "backend" / "lumaret-backend.exe");
  EXPECT_EQ(installed.pointer_diagnostic, json::object());
}

TEST_F(DetectedSchedule, TheGreatestVersionInTheVersionsDirectory) {
  const fs::path versions = installation.data_dir / "runtime" / "versions";
  write_core(versions / "a" / "halvarde-core.exe", "1.9.0");
  write_core(versions / "b" / "halvarde-core.exe", "1.10.0");
  write_core(versions / "c" / "halvarde-core.exe", "1.2.0");
  fs::create_directories(versions / "empty");
  const Installed installed = detect();
  EXPECT_EQ(installed.version, "1.10.0");
  EXPECT_EQ(installed.binary_path, versions / "b" / "halvarde-core.exe");
}

TEST_F(DetectedSchedule, AmongEqualVersionsTheFirstInDirectoryOrder) {
  const fs::path versions = installation.data_dir / "runtime" / "versions";
  for (const char* name : {"x", "y", "z"})
    write_core(versions / name / "halvarde-core.exe", "1.0.0");
  const fs::path first = fs::directory_iterator(versions)->path();
  EXPECT_EQ(detect().binary_path, first / "halvarde-core.exe");
}

TEST_F(DetectedSchedule, ALinkedVersionDirectoryEndsTheSearch) {
  if (const std::optional<std::string> reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  const fs::path versions = installation.data_dir / "runtime" / "versions";
  write_core(root / "elsewhere" / "halvarde-core.exe", "1.0.0");
  fs::create_directories(versions);
  fs::create_directory_symlink(root / "elsewhere", versions / "linked");
  const Installed installed = detect();
  EXPECT_EQ(installed.state, "not_installed");
  EXPECT_EQ(installed.pointer_diagnostic, record("pointer_invalid", kPointerInvalid));
  EXPECT_TRUE(installed.binary_path.empty());
}

TEST(RuntimeToken, FromTheShellReceipt) {
  test::TempDir root;
  const Installation payload(root / "payload");
  lumaret::Setup setup(payload.config(), kKey);
  setup.runtime_baseline = "baseline";
  EXPECT_EQ(setup.runtime_token(), payload.envelope("runtime"));

  setup.receipts.at("shell").runtime_token.clear();  // a payload receipt without its runtime
  EXPECT_EQ(setup.runtime_token(), "baseline");

  InstallationSpec spec;
  spec.shell->kind = "shell-runtime";
  const Installation runtime(root / "runtime", spec);
  lumaret::Setup from_runtime(runtime.config(), kKey);
  from_runtime.receipts.at("shell").runtime_token.clear();
  EXPECT_EQ(from_runtime.runtime_token(), runtime.envelope("shell"));

  from_runtime.receipts.erase("shell");
  from_runtime.runtime_baseline = "baseline";
  EXPECT_EQ(from_runtime.runtime_token(), "baseline");
}

TEST(DeriveArch, SettlesOrRefusesTheArchitecture) {
  test::TempDir root;
  fs::create_directories(root / "empty" / "program");
  fs::create_directories(root / "empty" / "data");
  Config empty;
  empty.install_dir = root / "empty" / "program";
  empty.data_dir = root / "empty" / "data";
  lumaret::Setup nothing(empty, kKey);
  nothing.derive_arch();
  EXPECT_EQ(nothing.arch, "amd64");

  InstallationSpec spec;
  spec.arch = "arm64";
  const Installation installation(root / "arm", spec);
  lumaret::Setup settled(installation.config(), kKey);
  settled.derive_arch();
  EXPECT_EQ(settled.arch, "arm64");

  Config chosen = installation.config();
  chosen.arch = "386";
  lumaret::Setup selected(chosen, kKey);
  const auto refused = test::diagnostic_of([&] { selected.derive_arch(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, "selected_arch_mismatch");
  EXPECT_EQ(refused->details, json({{"expected_arch", "arm64"}, {"selected_arch", "386"}}));
  EXPECT_EQ(selected.arch, "386");

  test::write_pe(installation.install_dir / "Lumaret.exe");  // the shell turns amd64
  lumaret::Setup mixed(installation.config(), kKey);
  const auto mismatch = test::diagnostic_of([&] { mixed.derive_arch(); });
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->code, "component_arch_mismatch");
  EXPECT_EQ(mismatch->what(), std::string("Архитектуры установленных компонентов различаются"));
  EXPECT_EQ(
      mismatch->details,
      json({{"component", "schedule"}, {"expected_arch", "amd64"}, {"actual_arch", "arm64"}}));
}

}  // namespace
}  // namespace lumaret
