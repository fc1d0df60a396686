#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/manifest.h"
#include "core/text.h"
#include "core/versions.h"
#include "setup/layout.h"
#include "setup/setup.h"
#include "setup/state/journal.h"
#include "setup/transactions/transaction.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/signer.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Release;

// A transaction of an installation made by the installation maker, prepared by hand up to
// the staging: packages signed with the development key, extracted into the work area.
class Staging {
 public:
  explicit Staging(const test::InstallationSpec& spec = {}, const std::string& mode = "update")
      : installation(dir.path(), spec),
        setup(installation.config(mode), test::dev_release_public_text()) {
    Journal& journal = transaction.journal;
    journal.mode = mode;
    journal.id = random_hex(16);
    journal.install_dir = path_utf8(setup.install_dir);
    journal.data_dir = path_utf8(setup.data_dir);
    transaction.work_area = setup.state("transactions/" + journal.id);
  }

  // Selects the package of the release, extracted with `files` (default: its own files).
  Row& add(const Release& release, std::optional<test::PackageFiles> files = std::nullopt) {
    const test::PackageFiles content = test::release_files(release);
    test::PackageSpec spec;
    spec.component = release.component;
    spec.kind = release.kind.empty() ? (release.component == "shell" ? "shell-payload" : "core")
                                     : release.kind;
    spec.version = release.version;
    spec.files = content;
    Row row;
    row.component = release.component;
    row.signed_manifest = test::envelope_for(spec);
    row.manifest = verify_signed_manifest(row.signed_manifest, test::dev_release_public(), false);
    row.available_version = release.version;
    const fs::path pointer = setup.pointer(release.component);
    if (fs::exists(pointer)) {
      row.installed_version = setup.installed(release.component).version;
      row.pointer_bytes = read_file(pointer, 16777216);
    }
    const fs::path extracted = transaction.work_area / release.component;
    for (const auto& [name, data] : files.value_or(content)) {
      fs::create_directories((extracted / name).parent_path());
      write_atomic(extracted / name, data);
    }
    transaction.prepared[release.component] = extracted;
    transaction.selection.push_back(row);
    return transaction.selection.back();
  }

  void stage() { stage_components(setup, transaction); }

  std::vector<std::string> change_keys() const {
    std::vector<std::string> keys;
    for (const Change& change : transaction.journal.changes) keys.push_back(change.key);
    return keys;
  }

  // The prepared content of a planned change.
  std::string prepared(const std::string& key) const {
    for (const Change& change : transaction.journal.changes) {
      if (change.key == key) return test::read_text(setup.resolve(key).parent_path() / change.temp);
    }
    throw std::invalid_argument("no change for " + key);
  }

  json prepared_pointer(const std::string& component) const {
    return json::parse(prepared(setup.key_path(setup.pointer(component))));
  }

  test::TempDir dir;
  test::Installation installation;
  Setup setup;
  Transaction transaction;
};

const std::string kReceiptsKey = "data/runtime/lumaret-updater/receipts.json";

// A payload package: its start-up files in "shell-versions/<version>-setup.<id>" (recorded as
// created), the pointer naming that "main.js", no runtime file in the change plan, and a
// receipt that keeps resting on the installed runtime.
TEST(StagingTest, StagesAShellPayloadInAVersionDirectoryOfTheTransaction) {
  Staging staging;
  const Row& row = staging.add({.component = "shell", .version = "2.1.0"});
  staging.stage();

  const std::string name = "2.1.0-setup." + staging.transaction.journal.id;
  const std::string directory = "program/resources/app/shell-versions/" + name + "/";
  std::map<std::string, std::string> created;
  for (const auto& [file, entry] : row.manifest.files) created[directory + file] = entry.sha256;
  EXPECT_EQ(staging.transaction.journal.created, created);
  EXPECT_EQ(staging.change_keys(),
            (std::vector<std::string>{"program/resources/app/package.json", kReceiptsKey}));
  EXPECT_EQ(staging.prepared_pointer("shell").at("main"), "shell-versions/" + name + "/main.js");

  const Receipt& receipt = staging.transaction.new_receipts.at("shell");
  EXPECT_EQ(receipt.token, row.signed_manifest);
  EXPECT_EQ(receipt.runtime_token, staging.setup.runtime_token());
  EXPECT_EQ(receipt.runtime_token, staging.installation.envelope("runtime"));
  EXPECT_TRUE(receipt.profile_bound);
  EXPECT_EQ(receipt.paths.at("main.js"), directory + "main.js");

  // The receipts file holds every receipt, the new one and those of the other components.
  const json receipts = json::parse(staging.prepared(kReceiptsKey));
  EXPECT_EQ(receipts.at("shell"), (json{{"token", receipt.token},
                                        {"runtime_token", receipt.runtime_token},
                                        {"paths", receipt.paths},
                                        {"profile_bound", true}}));
  EXPECT_EQ(receipts.at("schedule").at("token"), staging.installation.envelope("schedule"));
  EXPECT_EQ(receipts.dump(), staging.prepared(kReceiptsKey));  // compact, keys in order
}

// A runtime package also replaces the runtime files at their places in the program directory;
// its receipt names the package itself as the runtime.
TEST(StagingTest, StagesARuntimePackageOverTheRuntimeFiles) {
  Staging staging;
  const Row& row = staging.add({.component = "shell", .kind = "shell-runtime", .version = "2.1.0"});
  staging.stage();

  std::vector<std::string> expected = {"program/Lumaret.exe",
                                       "program/icudtl.dat",
                                       "program/locales/ru.pak",
                                       "program/resources.pak",
                                       "program/resources/app/assets/app.css",
                                       "program/v8_context_snapshot.bin",
                                       "program/version",
                                       "program/resources/app/package.json",
                                       kReceiptsKey};
  const auto keys = staging.change_keys();
  // Lumaret.exe is the same PE header in both runtimes: the file is already current.
  expected.erase(expected.begin());
  EXPECT_EQ(keys, expected);
  const Receipt& receipt = staging.transaction.new_receipts.at("shell");
  EXPECT_EQ(receipt.runtime_token, row.signed_manifest);
  EXPECT_EQ(receipt.paths.at("Lumaret.exe"), "program/Lumaret.exe");
  EXPECT_EQ(receipt.paths.at("resources/app/main.js"),
            "program/resources/app/shell-versions/2.1.0-setup." + staging.transaction.journal.id +
                "/main.js");
  EXPECT_EQ(staging.prepared("program/version"), "2.1.0\n");
}

// The binding is staged when it is missing, and a binding for another data directory stops
// the staging without being replaced.
TEST(StagingTest, StagesAMissingProfileBindingAndKeepsAForeignOne) {
  test::InstallationSpec unbound;
  unbound.binding = false;
  Staging staging(unbound);
  staging.add({.component = "schedule"});
  staging.stage();
  EXPECT_EQ(staging.prepared("program/lumaret-install.json"),
            test::binding_text(staging.setup.data_dir));

  Staging foreign;
  foreign.installation.foreign_binding();
  const std::string binding = test::read_text(foreign.installation.binding_file());
  foreign.add({.component = "schedule"});
  const auto failure = test::diagnostic_of([&] { foreign.stage(); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, "profile_binding_mismatch");
  EXPECT_EQ(test::read_text(foreign.installation.binding_file()), binding);
  EXPECT_TRUE(foreign.change_keys().empty());
}

// The shortcut is staged for a clean installation and for a repair of the shell only.
TEST(StagingTest, StagesTheShortcutForInstallationAndShellRepair) {
  struct Case {
    std::string mode;
    std::string component;
    bool shortcut;
  };
  const Case cases[] = {
      {"install", "shell", true},
      {"repair", "shell", true},
      {"repair", "schedule", false},
      {"update", "shell", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.component);
    Staging staging({}, c.mode);
    staging.add({.component = c.component, .version = c.component == "shell" ? "2.1.0" : "1.3.0"});
    staging.stage();
    const auto keys = staging.change_keys();
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "program/Lumaret.lnk") != keys.end(), c.shortcut);
    EXPECT_EQ(fs::exists(staging.transaction.work_area / "Lumaret.lnk"), c.shortcut);
    if (c.shortcut) {
      const std::string link = staging.prepared("program/Lumaret.lnk");
      EXPECT_EQ(link.substr(0, 4), std::string("\x4C\0\0\0", 4));
      EXPECT_EQ(link, test::read_text(staging.transaction.work_area / "Lumaret.lnk"));
    }
  }
}

// The new schedule pointer names the replaced core as "previous" while that file exists; an
// old pointer that does not parse adds nothing and does not stop the staging.
TEST(StagingTest, SchedulePointerRemembersTheReplacedCore) {
  struct Case {
    std::string name;
    std::function<void(Staging&)> damage;
    bool previous;
  };
  const std::vector<Case> cases = {
      {"old core present", [](Staging&) {}, true},
      {"old core gone",
       [](Staging& s) { s.installation.remove_file("schedule", core_name("schedule", "amd64")); },
       false},
      {"old pointer not JSON", [](Staging& s) { s.installation.write_pointer("schedule", "{"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staging staging;
    const json old_pointer = json::parse(test::read_text(staging.installation.pointer("schedule")));
    c.damage(staging);
    const Row& row = staging.add({.component = "schedule", .version = "1.3.0"});
    staging.stage();

    const json pointer = staging.prepared_pointer("schedule");
    const std::string core = core_name("schedule", "amd64");
    EXPECT_EQ(pointer.at("version"), "1.3.0");
    EXPECT_EQ(pointer.at("sha256"), row.manifest.files.at(core).sha256);
    EXPECT_EQ(staging.setup.key_path(p8(pointer.at("path").get<std::string>())),
              staging.transaction.new_receipts.at("schedule").paths.at(core));
    EXPECT_EQ(pointer.contains("previous_path"), c.previous);
    EXPECT_FALSE(pointer.contains("previous_sha256"));
    if (c.previous) {
      EXPECT_EQ(pointer.at("previous_path"), old_pointer.at("path"));
      EXPECT_EQ(pointer.at("previous_version"), "1.2.3");
    }
  }
}

// The calendar pointer names at most one earlier core, and only one that still passes the
// rollback candidate test: the replaced core for another version or when nothing older is
// named, otherwise the older target it named already.
TEST(StagingTest, CalendarPointerNamesAVerifiedRollbackTarget) {
  struct Case {
    std::string name;
    std::optional<std::string> installed_previous;  // an older core the old pointer names
    std::string new_version;
    std::function<void(Staging&)> damage;
    std::string expected;  // the version named as previous; empty: none
  };
  const auto none = [](Staging&) {};
  const auto change_current = [](Staging& s) {
    s.installation.change_file("calendar", core_name("calendar", "amd64"));
  };
  const std::vector<Case> cases = {
      {"newer version", std::nullopt, "1.4.0", none, "1.2.3"},
      {"same version, nothing older", std::nullopt, "1.2.3", none, "1.2.3"},
      {"same version, older named", "1.1.0", "1.2.3", none, "1.1.0"},
      {"newer version, older named", "1.1.0", "1.4.0", none, "1.2.3"},
      {"replaced core changed, older named", "1.1.0", "1.4.0", change_current, "1.1.0"},
      {"replaced core changed, nothing older", std::nullopt, "1.4.0", change_current, ""},
      {"older core changed", "1.1.0", "1.2.3",
       [](Staging& s) {
         const json pointer = json::parse(test::read_text(s.installation.pointer("calendar")));
         write_atomic(p8(pointer.at("previous_path").get<std::string>()), "changed");
       },
       "1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::InstallationSpec spec;
    spec.calendar->previous_version = c.installed_previous;
    Staging staging(spec);
    const json old_pointer = json::parse(test::read_text(staging.installation.pointer("calendar")));
    c.damage(staging);
    staging.add({.component = "calendar", .version = c.new_version});
    staging.stage();

    const json pointer = staging.prepared_pointer("calendar");
    EXPECT_EQ(pointer.at("version"), c.new_version);
    if (c.expected.empty()) {
      EXPECT_FALSE(pointer.contains("previous_version"));
      EXPECT_FALSE(pointer.contains("previous_path"));
      EXPECT_FALSE(pointer.contains("previous_sha256"));
      continue;
    }
    const std::string prefix = c.expected == "1.2.3" ? "" : "previous_";
    EXPECT_EQ(pointer.at("previous_version"), c.expected);
    EXPECT_EQ(pointer.at("previous_path"), old_pointer.at(prefix + "path"));
    EXPECT_EQ(pointer.at("previous_sha256"), old_pointer.at(prefix + "sha256"));
  }
}

// A copy that does not match its manifest entry, an occupied version directory and a file the
// receipt does not place all stop the staging.
TEST(StagingTest, RefusesFilesThatDoNotMatchTheirManifest) {
  Staging shell;
  test::PackageFiles altered = test::release_files({.component = "shell", .version = "2.1.0"});
  altered["preload.cjs"] += "// altered\n";
  shell.add({.component = "shell", .version = "2.1.0"}, altered);
  EXPECT_EQ(test::error_of([&] { shell.stage(); }), "Изменён файл оболочки");

  Staging core;
  core.add({.component = "schedule", .version = "1.3.0"},
           test::PackageFiles{{"halvarde-core.exe", "another core"}});
  EXPECT_EQ(test::error_of([&] { core.stage(); }), "Копия ядра не прошла проверку");

  Staging occupied;
  occupied.add({.component = "shell", .version = "2.1.0"});
  fs::create_directories(occupied.setup.install_dir / "resources/app/shell-versions" /
                         ("2.1.0-setup." + occupied.transaction.journal.id));
  EXPECT_EQ(test::error_of([&] { occupied.stage(); }), "Каталог версии уже занят");

  Staging unplaced;
  Row& row = unplaced.add({.component = "schedule", .version = "1.3.0"});
  row.manifest.files["extra.txt"] = {std::string(64, 'a'), 1};
  EXPECT_THROW(unplaced.stage(), std::out_of_range);
}

}  // namespace
}  // namespace lumaret
