#include "reliability/fault_sweep.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/backup_fixture.h"
#include "core/config.h"
#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "portal/http.h"
#include "portal/refresh.h"
#include "portal/session.h"
#include "publish/store.h"
#include "reliability/portal_process.h"
#include "setup/setup.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/makers/session_maker.h"
#include "support/makers/tree_snapshot.h"
#include "support/portal/dev_keys.h"
#include "support/processes/child_process.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using nlohmann::json;
using test::Release;

// An installation (or two empty directories) in "scene" of a directory of its own, the portal
// in a child process, and a frozen copy of the scene that every run starts from again. The
// runs happen in place: the installation's files name their own absolute paths.
class SweepScene {
 public:
  explicit SweepScene(const std::optional<test::InstallationSpec>& spec = test::InstallationSpec{})
      : root(dir / "scene"), install_dir(root / "program"), data_dir(root / "data") {
    if (spec) {
      installation.emplace(root, *spec);
    } else {
      fs::create_directories(install_dir);
      fs::create_directories(data_dir);
    }
  }

  void publish(const Release& release) { portal.publish(test::release_spec(release)); }

  void sign_in(std::vector<std::string> channels = {"stable"}) {
    const publish::Login login = portal.add_account("user@example.test", std::move(channels));
    test::write_plain_session(data_dir, test::session_document(test::session_spec(login)));
  }

  Config config(const std::string& mode = "update", const std::string& channel = "stable",
                bool switch_stable = false) const {
    return test::config_for(install_dir, data_dir, mode, channel, switch_stable);
  }

  // The state every run starts from: the scene as it is now.
  void freeze() const { test::copy_tree(root, dir / "frozen"); }
  void restore() const { test::copy_tree(dir / "frozen", root); }

  test::PortalProcess portal;  // first: the settings name its origin before any `Setup`
  test::TempDir dir;
  const fs::path root;
  const fs::path install_dir;
  const fs::path data_dir;
  std::optional<test::Installation> installation;
};

// Every sweep runs its operation in child processes of this test program.
class FaultSweep : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> reason = test::fork_unavailable()) {
      GTEST_SKIP() << *reason;
    }
  }
};

std::unique_ptr<Setup> checked(const Config& config) {
  auto setup = std::make_unique<Setup>(config, test::dev_release_public_text());
  setup->check();
  return setup;
}

// The repair of a pending journal, as the repair command runs it.
void repair_if_pending(const SweepScene& scene) {
  Setup repair(scene.config("repair"), test::dev_release_public_text());
  if (!repair.pending()) return;
  repair.recover();
  if (repair.pending() || fs::exists(repair.state("setup-pending.json"))) {
    throw std::runtime_error("the journal is still pending after a successful recovery");
  }
}

// What the user does after a run: the repair of a pending journal, then the next check, whose
// rows are what the user sees.
std::string repair_then_check(const SweepScene& scene, const Config& next) {
  repair_if_pending(scene);
  const auto setup = checked(next);
  std::string seen;
  for (const Row& row : setup->rows) {
    seen += row.component + " " + row.status + " " + row.installed_version + " -> " +
            row.available_version + " " + row.integrity + "; ";
  }
  return seen;
}

void expect_holds(const test::SweepResult& result) {
  EXPECT_GT(result.operations, 0u);
  EXPECT_EQ(result.points, 2 * result.operations);
  EXPECT_EQ(result.retries_held, result.retried);
  for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
}

// A plan judged over the whole scene, which each run restores from its frozen copy.
test::SweepPlan plan_for(const SweepScene& scene, const std::string& name) {
  test::SweepPlan plan;
  plan.name = name;
  plan.root = scene.root;
  plan.restore = [&scene] { scene.restore(); };
  return plan;
}

// The apply of `components` on a `Setup` checked once on the frozen scene (each run is a child
// process, so the `Setup` itself is never changed); then the repair and the check of `next`.
// Trying again, the user presses the same command once more.
test::SweepPlan apply_plan(const SweepScene& scene, const std::string& name, Setup& setup,
                           const std::vector<std::string>& components, const Config& next) {
  test::SweepPlan plan = plan_for(scene, name);
  plan.operation = [&setup, components] { setup.apply(components, false, {}); };
  plan.next_step = [&scene, next] { return repair_then_check(scene, next); };
  plan.retry = plan.operation;
  return plan;
}

// The judgement itself: two files replaced one after the other, without a journal, leave a
// state between the two after a fault between them, and the sweep reports those points.
TEST_F(FaultSweep, ReportsAnOperationThatCanStopHalfWay) {
  test::TempDir dir;
  const fs::path root = dir / "tree";
  const auto restore = [&] {
    fs::remove_all(root);
    fs::create_directories(root / "data");
    write_atomic(root / "data" / "a.json", std::string("{\"v\": 1}"));
    write_atomic(root / "data" / "b.json", std::string("{\"v\": 1}"));
  };
  test::SweepPlan plan;
  plan.name = "two unjournaled replacements";
  plan.root = root;
  plan.restore = restore;
  plan.operation = [&] {
    write_atomic(root / "data" / "a.json", std::string("{\"v\": 2}"));
    write_atomic(root / "data" / "b.json", std::string("{\"v\": 2}"));
  };
  plan.next_step = [] { return std::string(); };
  const test::SweepResult result = test::sweep(plan);
  // Create, write, flush, replace and the flush of the directory after it, twice.
  EXPECT_EQ(result.operations, 10u);
  EXPECT_EQ(result.points, 20u);
  // Failing or dying at any operation from the first directory flush up to the second replace
  // leaves "a" new and "b" old.
  EXPECT_EQ(result.faults.size(), 10u) << testing::PrintToString(result.faults);
  EXPECT_EQ(result.ended_before, 8u);
  EXPECT_EQ(result.temporaries, (std::set<std::string>{".lumaret-tmp-"}));
}

// The signed-in scene with a new shell, schedule and calendar offered, frozen for the sweep.
void offer_update_of_all_three(SweepScene& scene) {
  scene.sign_in();
  scene.publish({.component = "shell", .version = "2.1.0"});
  scene.publish({.component = "schedule", .version = "1.3.0"});
  scene.publish({.component = "calendar", .version = "1.4.0"});
  scene.freeze();
}

TEST_F(FaultSweep, UpdateOfAllThreeComponents) {
  SweepScene scene;
  offer_update_of_all_three(scene);
  const auto setup = checked(scene.config());
  expect_holds(test::sweep(apply_plan(scene, "update of shell, schedule and calendar", *setup,
                                      {"shell", "schedule", "calendar"}, scene.config())));
}

// The same update with each of its replacements, moves, copies and removals held for a moment
// by another program: the retry outlasts every hold, and every run ends as a clean success.
// Each run applies with a copy of the checked `Setup`, as a forked child would, so no run sees
// what an earlier one changed; the runs stay in this process, on every build.
TEST(TransientSweep, UpdateOfAllThreeComponentsOutlastsFilesHeldForAMoment) {
  SweepScene scene;
  offer_update_of_all_three(scene);
  const auto setup = checked(scene.config());
  test::SweepPlan plan = apply_plan(scene, "update of shell, schedule and calendar", *setup,
                                    {"shell", "schedule", "calendar"}, scene.config());
  plan.operation = [&checked_setup = *setup] {
    lumaret::Setup run = checked_setup;
    run.apply({"shell", "schedule", "calendar"}, false, {});
  };
  const test::TransientSweepResult result = test::transient_sweep(plan, 2);
  EXPECT_GT(result.points, 0u);
  EXPECT_EQ(result.succeeded, result.points);
  for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
}

// A clean installation into two empty directories; a failed one leaves them exactly as empty as
// they were, without lock files or state directories. A crash before the journal exists leaves
// what its preparation record names, which the next check (install mode, as the window would
// run it) neither shows nor adopts and the next clean installation removes.
TEST_F(FaultSweep, CleanInstallation) {
  SweepScene scene(std::nullopt);
  scene.publish({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.3"});
  scene.freeze();
  const auto setup = checked(scene.config("install"));
  test::SweepPlan plan = apply_plan(scene, "clean installation of shell and schedule", *setup,
                                    {"shell", "schedule"}, scene.config("install"));
  plan.rolled_back_exactly = true;
  expect_holds(test::sweep(plan));
}

// A repair of two damaged components in their installed versions, with the shortcut.
TEST_F(FaultSweep, Repair) {
  SweepScene scene;
  scene.installation->change_file("schedule", core_name("schedule", "amd64"));
  scene.installation->change_file("shell", "preload.cjs");
  scene.publish({.component = "shell", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.3"});
  scene.freeze();
  const auto setup = checked(scene.config("repair"));
  const std::vector<std::string> components = setup->repair_components();
  ASSERT_EQ(components, (std::vector<std::string>{"shell", "schedule"}));
  expect_holds(test::sweep(apply_plan(scene, "repair of shell and schedule", *setup, components,
                                      scene.config("repair"))));
}

// The confirmed switch to stable: a lower schedule core and a repaired shell.
TEST_F(FaultSweep, SwitchToStable) {
  SweepScene scene;
  scene.sign_in();
  scene.installation->change_file("shell", "main.js");
  scene.publish({.component = "shell", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.0"});
  scene.publish({.component = "calendar", .version = "1.2.3"});
  scene.freeze();
  const Config config = scene.config("update", "stable", true);
  const auto setup = checked(config);
  const std::vector<std::string> components = setup->stable_components();
  ASSERT_EQ(components, (std::vector<std::string>{"shell", "schedule"}));
  expect_holds(test::sweep(apply_plan(scene, "switch to stable", *setup, components, config)));
}

// Recovery itself interrupted at each of its operations, from a journal that a crash left in
// the middle of the commit of an update of all three components; the user then runs it again.
TEST_F(FaultSweep, RecoveryInterruptedAndRunAgain) {
  SweepScene scene;
  scene.sign_in();
  scene.publish({.component = "shell", .version = "2.1.0"});
  scene.publish({.component = "schedule", .version = "1.3.0"});
  scene.publish({.component = "calendar", .version = "1.4.0"});
  const auto setup = checked(scene.config());
  const test::Tree original = test::snapshot(scene.root);
  const test::ChildEnd crash = test::run_in_child({.nth = 0}, [&] {
    setup->apply({"shell", "schedule", "calendar"}, false, [](const std::string& line) {
      // Three of the planned files are in place when the process dies.
      if (line == "Установка выбранных компонентов…") {
        fault::arm({.nth = 4, .mode = fault::Mode::exit});
      }
    });
  });
  ASSERT_TRUE(crash.died_at_fault);
  ASSERT_TRUE(fs::exists(scene.data_dir / "runtime/lumaret-updater/setup-pending.json"));
  ASSERT_NE(test::snapshot(scene.root), original);
  scene.freeze();

  test::SweepPlan plan = plan_for(scene, "recovery of a journal left in the middle of a commit");
  plan.operation = [&] {
    lumaret::Setup(scene.config("repair"), test::dev_release_public_text()).recover();
  };
  plan.next_step = [&] { return repair_then_check(scene, scene.config()); };
  // The next step has already repaired again; a second repair finds nothing left to do.
  plan.retry = [&] { repair_if_pending(scene); };
  const test::SweepResult result = test::sweep(plan);
  expect_holds(result);
  EXPECT_EQ(result.ended_after, 0u);  // recovery always ends in the state before the update
}

// What the session file holds: the old bytes, or the old document with a fresh token pair
// sealed under the same key; anything else is named as it is.
std::optional<std::string> session_state(const fs::path& account, const std::string& old_raw,
                                         const json& old_document, const fs::path& file) {
  const std::string raw = test::read_text(file);
  if (raw == old_raw) return "the old session";
  try {
    const Session session = read_session(account);
    json rest = session.document;
    json old_rest = old_document;
    for (const char* member :
         {"access_token", "refresh_token", "access_expires_at", "refresh_expires_at"}) {
      rest.erase(member);
      old_rest.erase(member);
    }
    const bool fresh =
        session.document.at("access_token") != old_document.at("access_token") &&
        session.document.at("refresh_token") != old_document.at("refresh_token") &&
        parse_rfc3339(session.document.at("access_expires_at").get<std::string>()) > now_epoch();
    if (rest == old_rest && fresh) return "a new session";
    return "another session: " + session.document.dump().substr(0, 200);
  } catch (const std::exception& error) {
    return std::string("a session that does not read: ") + error.what();
  }
}

// A session refresh of a sealed session whose access token has expired: the session file is the
// old one or the new one, never another. Before each run the portal takes back the refresh
// token the previous run rotated.
TEST_F(FaultSweep, SessionRefresh) {
  SweepScene scene(std::nullopt);
  const publish::Login login = scene.portal.add_account();
  test::SessionSpec spec = test::session_spec(login);
  spec.access_expires_at = now_epoch() - 10;
  const json document = test::session_document(spec);
  test::write_sealed_session(scene.data_dir, document);
  const fs::path account = test::account_dir(scene.data_dir);
  const std::string old_raw = test::read_text(account / "portal-state.enc");
  const json old_document = read_session(account).document;
  scene.freeze();
  const Http portal(scene.portal.origin());

  test::SweepPlan plan = plan_for(scene, "session refresh");
  plan.restore = [&] {
    scene.restore();
    scene.portal.store().put_account(publish::account_of(login));
  };
  plan.operation = [&] { refresh_session(scene.data_dir, portal); };
  // Not run again: once the portal has rotated the refresh token, a pair that could not be
  // stored is lost (the write probe makes that rare) and the next refresh is refused.
  plan.next_step = [&] {
    read_session(account);  // the next job reads the session before it signs anything
    return std::string();
  };
  plan.describe = [&](const std::string& name, const fs::path& file) {
    return name.ends_with("portal-state.enc") ? session_state(account, old_raw, old_document, file)
                                              : std::nullopt;
  };
  const test::SweepResult result = test::sweep(plan);
  expect_holds(result);
  EXPECT_GT(result.ended_after, 0u);
  // The judgement tells the two sessions apart.
  scene.restore();
  scene.portal.store().put_account(publish::account_of(login));
  refresh_session(scene.data_dir, portal);
  EXPECT_EQ(session_state(account, old_raw, old_document, account / "portal-state.enc"),
            "a new session");
}

// What a backup archive holds: every database of the data directory with its digest and the
// inventory listing exactly those; or what is wrong with it.
std::string archive_state(const fs::path& data_dir, const fs::path& zip) {
  std::map<std::string, std::string> stored;
  std::map<std::string, std::string> listed;
  try {
    for (const test::ReadEntry& entry : test::read_zip(zip)) {
      if (entry.name != "Lumaret-backup.json") {
        stored[entry.name] = sha256(entry.content);
        continue;
      }
      const json files = json::parse(entry.content).at("files");
      for (const auto& [name, file] : files.items()) {
        listed[name] = file.at("sha256").get<std::string>();
      }
    }
  } catch (const std::exception& error) {
    return std::string("a backup that does not read: ") + error.what();
  }
  std::map<std::string, std::string> databases;
  for (const auto& [name, digest] : test::tree(data_dir)) {
    if (!name.ends_with(".lock")) databases[name] = digest;
  }
  if (stored == databases && listed == databases) return "a complete, verified backup";
  return "an incomplete backup of " + std::to_string(stored.size()) + " files";
}

// A database backup: no file under the target's name unless it is complete and verified.
TEST_F(FaultSweep, DatabaseBackup) {
  SweepScene scene(std::nullopt);
  test::make_database(scene.data_dir / "project.sqlite", 40);
  test::make_database(scene.data_dir / "bases" / "team" / "plan.db", 25);
  test::make_database(scene.data_dir / "calendar" / "events.sqlite", 10);
  fs::create_directories(scene.root / "saved");
  scene.freeze();
  const fs::path target = scene.root / "saved" / "Lumaret-bases.zip";
  const lumaret::Setup setup(scene.config(), test::dev_release_public_text());

  test::SweepPlan plan = plan_for(scene, "database backup");
  plan.operation = [&] { setup.backup_databases(target); };
  // Not run again: a crash leaves its ".lumaret-backup-" file in the chosen folder, which a
  // later backup does not take for its own.
  plan.next_step = [] { return std::string(); };
  plan.describe = [&](const std::string&, const fs::path& file) {
    return file == target ? std::optional(archive_state(scene.data_dir, file)) : std::nullopt;
  };
  expect_holds(test::sweep(plan));
  // The last operation places the archive, so only the run without a fault ends with one; the
  // judgement recognises it.
  scene.restore();
  setup.backup_databases(target);
  EXPECT_EQ(archive_state(scene.data_dir, target), "a complete, verified backup");
}

}  // namespace
}  // namespace lumaret
