#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/text.h"
#include "platform/fault_injection.h"
#include "setup/setup.h"
#include "support/processes/child_process.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "setup/transactions/transaction_scene.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using nlohmann::json;
using test::outcome_of;
using test::put;
using test::Scene;

const std::string kDamagedRecord =
    "Запись прерванной подготовки повреждена или относится к другой установке; она сохранена";
const std::string kLinkInWorkArea = "В рабочей области транзакции есть ссылки; она сохранена";

// Runs the apply until it dies at the `nth` file operation (of kind `only`, when set) after the
// progress line `line`; true when it died there. Where the system can fork, a forked child runs
// it and really ends at that operation (the plan's `Mode::exit`); elsewhere this process runs it
// with the same operation hit as a crash, which leaves the disk exactly as a process that died
// there would have left it.
bool killed_at(Setup& setup, const std::vector<std::string>& components, const std::string& line,
               const fault::Plan& plan) {
  const auto apply_arming = [&](const fault::Plan& armed) {
    test::ProgressLog progress;
    progress.on_line = [&](const std::string& sent) {
      if (sent == line) fault::arm(armed);
    };
    setup.apply(components, false, progress.callback());
  };
  if (!test::fork_unavailable())
    return test::run_forked([&] { apply_arming(plan); }) == plan.exit_code;
  fault::Plan crash = plan;
  crash.mode = fault::Mode::crash;
  const fault::Scoped counting({});
  outcome_of([&] { apply_arming(crash); });
  return fault::crashed();
}

// The names below `root` that begin with ".lumaret-", lock files aside.
std::vector<std::string> temporaries(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".lumaret-") && !name.ends_with(".lock")) {
      found.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  return found;
}

// The tree without the lock files that the operations create.
test::Tree without_locks(const test::Tree& tree) {
  test::Tree result;
  for (const auto& [name, digest] : tree) {
    if (!name.ends_with(".lock")) result.emplace(name, digest);
  }
  return result;
}

std::vector<std::string> entry_names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A clean installation killed at its first download write, during staging, or during the commit
// (then repaired) installs when it runs again, and then holds only what one uninterrupted
// installation leaves: no temporary file, one version directory per component, one work area.
TEST(Leftovers, CleanInstallationKilledThenRunAgainInstalls) {
  struct Case {
    std::string label;
    std::string line;
    fault::Plan plan;
    bool journal_left;
  };
  const std::vector<Case> cases = {
      {"first download write",
       "Загрузка: shell",
       {.nth = 1, .mode = fault::Mode::exit, .only = fault::Operation::write},
       false},
      {"staging", "Ожидание закрытия Люмарет…", {.nth = 12, .mode = fault::Mode::exit}, false},
      {"commit", "Установка выбранных компонентов…", {.nth = 2, .mode = fault::Mode::exit}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene(std::nullopt);
    scene.publish({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
    scene.publish({.component = "schedule", .version = "1.2.3"});
    auto setup = scene.checked("install");
    ASSERT_TRUE(killed_at(*setup, {"shell", "schedule"}, c.line, c.plan));
    ASSERT_EQ(fs::exists(scene.state("setup-pending.json")), c.journal_left);
    ASSERT_FALSE(scene.work_areas().empty());
    if (c.journal_left) {
      lumaret::Setup(scene.config("repair"), test::dev_release_public_text()).recover();
    }

    auto again = scene.checked("install");
    EXPECT_EQ(test::row_of(*again, "schedule").installed_version, "");
    ASSERT_EQ(outcome_of([&] { again->apply({"shell", "schedule"}, false, {}); }), test::kNoError);
    EXPECT_NO_THROW(again->verify_active("shell", test::row_of(*again, "shell").manifest));
    EXPECT_NO_THROW(again->verify_active("schedule", test::row_of(*again, "schedule").manifest));
    EXPECT_TRUE(temporaries(scene.dir.path()).empty())
        << testing::PrintToString(temporaries(scene.dir.path()));
    EXPECT_EQ(entry_names(scene.state("transactions")),
              std::vector<std::string>{scene.last_journal().at("id").get<std::string>()});
    EXPECT_EQ(entry_names(scene.install_dir / "resources" / "app" / "shell-versions").size(), 1u);
    EXPECT_EQ(entry_names(scene.data_dir / "runtime" / "versions").size(), 1u);
  }
}

// After each finished update only its own work area remains, with the backups the journal of
// "setup-last.json" numbers.
TEST(Leftovers, OnlyTheLastWorkAreaStays) {
  Scene scene;
  for (const std::string version : {"1.3.0", "1.4.0"}) {
    SCOPED_TRACE(version);
    scene.publish({.component = "schedule", .version = version});
    scene.checked()->apply({"schedule"}, false, {});
    const std::string id = scene.last_journal().at("id").get<std::string>();
    EXPECT_EQ(entry_names(scene.state("transactions")), std::vector<std::string>{id});
    EXPECT_TRUE(fs::exists(scene.state("transactions/" + id + "/backups/000000")));
  }
}

// A preparation record as a crashed transaction of this installation leaves it, before `spoil`.
json record_of(const Scene& scene, const std::string& id) {
  return {{"schema", 1},
          {"id", id},
          {"mode", "update"},
          {"install_dir", path_utf8(scene.install_dir)},
          {"data_dir", path_utf8(scene.data_dir)},
          {"directories", json::array()},
          {"prepared", json::array()}};
}

// A record that does not read, names another installation or what is not its own, or a work
// area with a link in it, is never followed: the update and the repair say so, and the record,
// everything it names and the installation stay as they were (lock files aside).
TEST(Leftovers, DamagedRecordsAndLinkedWorkAreasAreLeftAndReported) {
  struct Case {
    std::string label;
    std::function<void(const Scene&, const std::string& id, json& record)> spoil;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"does not parse", [](const Scene&, const std::string&, json& record) { record = "{"; },
       kDamagedRecord},
      {"another installation",
       [](const Scene& scene, const std::string&, json& record) {
         record["install_dir"] = path_utf8(scene.dir / "elsewhere");
       },
       kDamagedRecord},
      {"another transaction's name",
       [](const Scene&, const std::string&, json& record) { record["id"] = random_hex(16); },
       kDamagedRecord},
      {"an installed version directory",
       [](const Scene&, const std::string&, json& record) {
         record["directories"] = {"data/runtime/versions/1.2.3"};
       },
       kDamagedRecord},
      {"a prepared copy outside the transaction's files",
       [](const Scene&, const std::string&, json& record) {
         record["prepared"] = {{{"key", "data/project.sqlite"}, {"temp", ".lumaret-setup-new-a"}}};
       },
       kDamagedRecord},
      {"a link in the work area",
       [](const Scene& scene, const std::string& id, json&) {
         put(scene.dir / "outside.txt", "keep");
         fs::create_directories(scene.state("transactions/" + id));
         fs::create_symlink(scene.dir / "outside.txt", scene.state("transactions/" + id + "/link"));
       },
       kLinkInWorkArea},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (const auto reason = test::link_case_unavailable(c.label)) {
      std::cout << "case left out, " << c.label << ": " << *reason << "\n";
      continue;
    }
    Scene scene;
    scene.publish({.component = "schedule", .version = "1.3.0"});
    auto setup = scene.checked();
    const std::string id = random_hex(16);
    json record = record_of(scene, id);
    c.spoil(scene, id, record);
    const fs::path file = scene.state("transactions/" + id + ".json");
    put(file, record.is_string() ? record.get<std::string>() : record.dump());
    const test::Tree before = scene.snapshot();

    EXPECT_EQ(outcome_of([&] { setup->apply({"schedule"}, false, {}); }), c.expected);
    EXPECT_EQ(outcome_of([&] {
                lumaret::Setup(scene.config("repair"), test::dev_release_public_text()).recover();
              }),
              c.expected);
    EXPECT_EQ(without_locks(scene.snapshot()), without_locks(before))
        << testing::PrintToString(test::differences(before, scene.snapshot()));
  }
}

}  // namespace
}  // namespace lumaret
