#include <algorithm>
#include <cctype>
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
#include "setup/transactions/transaction_scene.h"
#include "support/expect_error.h"
#include "support/platform/links.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using nlohmann::json;
using test::outcome_of;
using test::put;
using test::Scene;

const std::string kSetAside =
    "Запись прерванной подготовки повреждена или относится к другой установке; она отложена: ";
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

// A clean installation of the shell and the schedule core, interrupted before, runs again and
// then holds only what one uninterrupted installation leaves: no temporary file, one version
// directory per component, one work area.
void expect_installs_again(const Scene& scene) {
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
    expect_installs_again(scene);
  }
}

// A clean installation killed at any creation of a directory or file while it stages, between
// the two directories of a fresh version directory ("shell-versions" or "runtime/versions",
// then the version's own) included, installs when it runs again and leaves only what one
// uninterrupted installation leaves.
TEST(Leftovers, CleanInstallationKilledAtEachCreationWhileStagingInstallsAgain) {
  const std::string line = "Ожидание закрытия Люмарет…";
  const auto scene_with_packages = [] {
    auto scene = std::make_unique<Scene>(std::nullopt);
    scene->publish({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
    scene->publish({.component = "schedule", .version = "1.2.3"});
    return scene;
  };
  std::uint64_t creations = 0;
  {
    const auto rehearsal = scene_with_packages();
    auto setup = rehearsal->checked("install");
    test::ProgressLog progress;
    progress.on_line = [&](const std::string& sent) {
      if (sent == line) fault::arm({.nth = 0, .only = fault::Operation::create});
    };
    setup->apply({"shell", "schedule"}, false, progress.callback());
    creations = fault::count();
    fault::disarm();
  }
  ASSERT_GT(creations, 4u);  // the two directories of each of the two version directories
  for (std::uint64_t nth = 1; nth <= creations; ++nth) {
    SCOPED_TRACE(nth);
    const auto scene = scene_with_packages();
    auto setup = scene->checked("install");
    ASSERT_TRUE(
        killed_at(*setup, {"shell", "schedule"}, line,
                  {.nth = nth, .mode = fault::Mode::exit, .only = fault::Operation::create}));
    if (fs::exists(scene->state("setup-pending.json"))) {
      lumaret::Setup(scene->config("repair"), test::dev_release_public_text()).recover();
    }
    expect_installs_again(*scene);
    if (HasFailure()) break;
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

// The program or data directory's text with every ASCII letter in capitals.
std::string in_capitals(const fs::path& directory) {
  std::string text = path_utf8(directory);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The key of the directory that holds the file a version pointer names.
std::string active_core_directory(const Scene& scene) {
  const json pointer = json::parse(test::read_text(scene.data_dir / "runtime" / "current.json"));
  const fs::path core = p8(pointer.at("path").get<std::string>());
  return "data/" + core.parent_path().lexically_relative(scene.data_dir).generic_string();
}

std::string active_shell_directory(const Scene& scene) {
  const fs::path app = scene.install_dir / "resources" / "app";
  const std::string main =
      json::parse(test::read_text(app / "package.json")).at("main").get<std::string>();
  return "program/resources/app/" + fs::path(main).parent_path().generic_string();
}

// The id a shell version directory "<version>-setup.<id>" carries.
std::string id_in(const std::string& shell_directory) {
  return shell_directory.substr(shell_directory.rfind('.') + 1);
}

// The entries of "transactions/" whose names begin with `name` followed by ".set-aside-".
std::vector<std::string> set_aside_as(const Scene& scene, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : entry_names(scene.state("transactions"))) {
    if (entry.starts_with(name + ".set-aside-")) found.push_back(entry);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// What of `before` is gone now.
std::vector<std::string> removed_since(const test::Tree& before, const Scene& scene) {
  std::vector<std::string> gone;
  for (const auto& [name, digest] : before) {
    if (!fs::exists(fs::symlink_status(scene.dir / name))) gone.push_back(name);
  }
  return gone;
}

// A record that cannot be trusted (it does not read, is no file, names another installation,
// a key outside the transaction's files, a core directory not tied to its id, or a directory
// that the version pointers name) never blocks and is never followed: the update and the
// recovery set it aside under a name of their own, say so in their notices, remove nothing it
// names and go on; the diagnostics name every record set aside.
TEST(Leftovers, UntrustedRecordsAreSetAsideAndNothingTheyNameGoes) {
  struct Case {
    std::string label;
    // Plants the record "transactions/<id>.json" and returns the id it used.
    std::function<std::string(const Scene&, json record)> plant;
  };
  const auto planted = [](const Scene& scene, const std::string& id, const std::string& text) {
    put(scene.state("transactions/" + id + ".json"), text);
    return id;
  };
  const std::vector<Case> cases = {
      {"empty", [&](const Scene& scene,
                    json record) { return planted(scene, record["id"].get<std::string>(), ""); }},
      {"truncated",
       [&](const Scene& scene, json record) {
         const std::string text = record.dump();
         return planted(scene, record["id"].get<std::string>(), text.substr(0, text.size() / 2));
       }},
      {"fifo",
       [&](const Scene& scene, json record) {
         const std::string id = record["id"].get<std::string>();
         fs::create_directories(scene.state("transactions"));
         return test::make_fifo(scene.state("transactions/" + id + ".json")) ? id : "";
       }},
      {"a key with ..",
       [&](const Scene& scene, json record) {
         record["prepared"] = {{{"key", "data/runtime/../project.sqlite"},
                                {"temp", ".lumaret-setup-new-" + random_hex(12)}}};
         return planted(scene, record["id"].get<std::string>(), record.dump());
       }},
      {"another installation",
       [&](const Scene& scene, json record) {
         record["install_dir"] = path_utf8(scene.dir / "elsewhere");
         record["directories"] = {active_shell_directory(scene)};
         return planted(scene, record["id"].get<std::string>(), record.dump());
       }},
      {"the data directory in capitals",
       [&](const Scene& scene, json record) {
         if (fs::exists(p8(in_capitals(scene.data_dir)))) return std::string();  // one directory
         record["data_dir"] = in_capitals(scene.data_dir);
         return planted(scene, record["id"].get<std::string>(), record.dump());
       }},
      {"the active schedule core",
       [&](const Scene& scene, json record) {
         record["directories"] = {active_core_directory(scene)};
         return planted(scene, record["id"].get<std::string>(), record.dump());
       }},
      {"the active shell under its own id",
       [&](const Scene& scene, json record) {
         const std::string shell = active_shell_directory(scene);
         record["id"] = id_in(shell);
         record["directories"] = {shell};
         return planted(scene, id_in(shell), record.dump());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Scene scene;
    scene.publish({.component = "schedule", .version = "1.3.0"});
    auto setup = scene.checked();
    const test::Tree before = scene.snapshot();
    const std::string id = c.plant(scene, test::preparation_record(scene, random_hex(16)));
    if (id.empty()) {
      std::cout << "case left out, " << c.label << ": it names no other directory here\n";
      continue;
    }
    const std::string name = id + ".json";

    ASSERT_EQ(outcome_of([&] { setup->apply({"schedule"}, false, {}); }), test::kNoError);
    const std::vector<std::string> first = set_aside_as(scene, name);
    ASSERT_EQ(first.size(), 1u) << testing::PrintToString(entry_names(scene.state("transactions")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene.state("transactions/" + name))));
    ASSERT_EQ(setup->notices.size(), 1u);
    EXPECT_EQ(setup->notices[0], kSetAside + first[0]);
    EXPECT_EQ(removed_since(before, scene), std::vector<std::string>{})
        << testing::PrintToString(test::differences(before, scene.snapshot()));

    const test::Tree updated = scene.snapshot();
    c.plant(scene, test::preparation_record(scene, id));
    lumaret::Setup repair(scene.config("repair"), test::dev_release_public_text());
    ASSERT_EQ(outcome_of([&] { repair.recover(); }), test::kNoError);
    ASSERT_EQ(set_aside_as(scene, name).size(), 2u);
    EXPECT_EQ(repair.notices.size(), 1u);
    EXPECT_EQ(removed_since(updated, scene), std::vector<std::string>{});

    const json report = lumaret::Setup(scene.config("diagnostics"), test::dev_release_public_text())
                            .diagnose(false);
    EXPECT_EQ(report.at("set_aside_records").get<std::vector<std::string>>(),
              set_aside_as(scene, name));
  }
}

// A clean installation that finds a record that does not read among its directories sets the
// record aside and installs.
TEST(Leftovers, ACleanInstallationSetsAsideARecordThatDoesNotRead) {
  Scene scene(std::nullopt);
  scene.publish({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.3"});
  const std::string name = random_hex(16) + ".json";
  put(scene.state("transactions/" + name), "{");
  auto setup = scene.checked("install");
  ASSERT_EQ(outcome_of([&] { setup->apply({"shell", "schedule"}, false, {}); }), test::kNoError);
  EXPECT_EQ(set_aside_as(scene, name).size(), 1u);
  ASSERT_EQ(setup->notices.size(), 1u);
  EXPECT_NO_THROW(setup->verify_active("schedule", test::row_of(*setup, "schedule").manifest));
}

// A work area with a link in it is never followed: the update and the repair say so, and the
// record, everything it names and the installation stay as they were (lock files aside).
TEST(Leftovers, LinkedWorkAreasAreLeftAndReported) {
  if (const auto reason = test::links_unavailable()) GTEST_SKIP() << *reason;
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const std::string id = random_hex(16);
  put(scene.dir / "outside.txt", "keep");
  fs::create_directories(scene.state("transactions/" + id));
  fs::create_symlink(scene.dir / "outside.txt", scene.state("transactions/" + id + "/link"));
  put(scene.state("transactions/" + id + ".json"), test::preparation_record(scene, id).dump());
  const test::Tree before = scene.snapshot();

  EXPECT_EQ(outcome_of([&] { setup->apply({"schedule"}, false, {}); }), kLinkInWorkArea);
  EXPECT_EQ(outcome_of([&] {
              lumaret::Setup(scene.config("repair"), test::dev_release_public_text()).recover();
            }),
            kLinkInWorkArea);
  EXPECT_EQ(without_locks(scene.snapshot()), without_locks(before))
      << testing::PrintToString(test::differences(before, scene.snapshot()));
}

}  // namespace
}  // namespace lumaret
