#pragma once

// The scene of an apply transaction test: the development portal over real TLS, an
// installation in a directory of its own, and helpers to publish packages, sign in, build a
// checked `Setup` and compare installations. Header only: included by the transaction tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/directories.h"
#include "core/files.h"
#include "core/text.h"
#include "setup/setup.h"
#include "support/expect_error.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/makers/session_maker.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/rows.h"

namespace lumaret::test {

// Entries a rolled-back or recovered transaction may leave behind: its lock files and the
// work area under "transactions/" (backups, the prepared shortcut).
inline bool documented_leftover(const std::string& name) {
  return name.ends_with(".lock") || name.starts_with("data/runtime/lumaret-updater/transactions");
}

// The tree without the documented leftovers.
inline Tree without_leftovers(const Tree& tree) {
  Tree result;
  for (const auto& [name, digest] : tree) {
    if (!documented_leftover(name)) result.emplace(name, digest);
  }
  return result;
}

// Writes `text` to `path`, creating the directories it needs.
inline void put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  write_atomic(path, text);
}

// The progress lines of one call.
struct ProgressLog {
  std::vector<std::string> lines;
  // Called with each line before it is recorded; lets a test act at a given moment.
  std::function<void(const std::string&)> on_line;

  std::function<void(const std::string&)> callback() {
    return [this](const std::string& line) {
      if (on_line) on_line(line);
      lines.push_back(line);
    };
  }
};

class Scene {
 public:
  // An installation made by the installation maker, or (nullopt) two empty directories; both
  // directories lie in `below` of the scene's own directory.
  explicit Scene(const std::optional<InstallationSpec>& spec = InstallationSpec{},
                 const std::filesystem::path& below = {})
      : install_dir(dir / below / "program"), data_dir(dir / below / "data") {
    if (spec) {
      installation.emplace(dir / below, *spec);
    } else {
      std::filesystem::create_directories(install_dir);
      std::filesystem::create_directories(data_dir);
    }
  }

  void publish(const Release& release) { portal.publish(release_spec(release)); }

  // An account of the portal on `channels` and its session stored in the data directory.
  publish::Login sign_in(std::vector<std::string> channels = {"stable"}) {
    publish::Login login = portal.add_account("user@example.test", std::move(channels));
    write_plain_session(data_dir, session_document(session_spec(login)));
    return login;
  }

  Config config(const std::string& mode = "update", const std::string& channel = "stable",
                bool switch_stable = false) const {
    return config_for(install_dir, data_dir, mode, channel, switch_stable);
  }

  // A `Setup` for the scene with the development trust key, checked once.
  std::unique_ptr<Setup> checked(const std::string& mode = "update",
                                 const std::string& channel = "stable",
                                 bool switch_stable = false) const {
    auto setup =
        std::make_unique<Setup>(config(mode, channel, switch_stable), dev_release_public_text());
    setup->check();
    return setup;
  }

  Tree snapshot() const { return test::snapshot(dir.path()); }

  std::filesystem::path state(const std::string& name) const {
    return data_dir / "runtime" / "lumaret-updater" / name;
  }

  // The journal of the last finished transaction.
  nlohmann::json last_journal() const {
    return nlohmann::json::parse(read_text(state("setup-last.json")));
  }

  // The work areas and preparation records under "transactions/" (none when the directory is
  // missing).
  std::vector<std::filesystem::path> work_areas() const {
    std::vector<std::filesystem::path> areas;
    if (!std::filesystem::exists(state("transactions"))) return areas;
    for (const auto& entry : std::filesystem::directory_iterator(state("transactions"))) {
      areas.push_back(entry.path());
    }
    return areas;
  }

  PortalFixture portal;  // first: the settings name its origin before any `Setup` is built
  TempDir dir;
  const std::filesystem::path install_dir;
  const std::filesystem::path data_dir;
  std::optional<Installation> installation;
};

// A preparation record as a transaction of the scene's installation that crashed before it
// made anything leaves it.
inline nlohmann::json preparation_record(const Scene& scene, const std::string& id) {
  return {{"schema", 1},
          {"id", id},
          {"mode", "update"},
          {"install_dir", path_utf8(scene.install_dir)},
          {"data_dir", path_utf8(scene.data_dir)},
          {"directories", nlohmann::json::array()},
          {"prepared", nlohmann::json::array()}};
}

// Every prepared copy (".lumaret-setup-new-") below the root.
inline std::vector<std::filesystem::path> prepared_copies(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".lumaret-setup-new-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// The file that the first change of the pending journal replaces.
inline std::filesystem::path first_target(const Scene& scene) {
  const nlohmann::json journal =
      nlohmann::json::parse(read_text(scene.state("setup-pending.json")));
  const std::string key = journal.at("changes").at(0).at("key").get<std::string>();
  const std::size_t slash = key.find('/');
  const std::filesystem::path& root =
      key.substr(0, slash) == "data" ? scene.data_dir : scene.install_dir;
  return root / p8(key.substr(slash + 1));
}

// The names of every temporary copy a transaction makes (prepared, restored, atomic-write
// copies) below the root, found through the platform layer's walk, which also reaches
// directories beyond MAX_PATH.
inline std::vector<std::string> transaction_copies(const std::filesystem::path& root) {
  std::vector<std::string> found;
  walk_tree(root, [&](const std::filesystem::path& entry, const platform::Attributes&) {
    const std::string name = path_utf8(entry.filename());
    for (const char* prefix : {".lumaret-setup-new-", ".lumaret-restore-", ".lumaret-tmp-"}) {
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return true;
  });
  return found;
}

// No transaction copy is left anywhere in the installation.
inline void expect_no_transaction_copies(const Scene& scene) {
  EXPECT_EQ(transaction_copies(scene.install_dir), std::vector<std::string>{});
  EXPECT_EQ(transaction_copies(scene.data_dir), std::vector<std::string>{});
}

// Updates `component` from `installed` to the `available` version that the caller published,
// and checks that a fresh `Setup` finds it installed, nothing pending and no copy left.
inline void update_component(const Scene& scene, const std::string& component,
                             const std::string& installed, const std::string& available) {
  auto setup = scene.checked();
  EXPECT_EQ(row_of(*setup, component).installed_version, installed);
  setup->apply({component}, false, {});
  EXPECT_FALSE(setup->pending());
  EXPECT_EQ(Setup(scene.config(), dev_release_public_text()).installed(component).version,
            available);
  expect_no_transaction_copies(scene);
}

// Damages a file of the shell (whose installed version the caller published) and repairs it:
// the repair finds only the shell, leaves nothing to repair and no transaction copy behind.
inline void repair_damaged_shell(const Scene& scene) {
  scene.installation->change_file("shell", "preload.cjs");
  auto repair = scene.checked("repair");
  const std::vector<std::string> components = repair->repair_components();
  EXPECT_EQ(components, std::vector<std::string>{"shell"});
  repair->apply(components, false, {});
  EXPECT_TRUE(scene.checked("repair")->repair_components().empty());
  expect_no_transaction_copies(scene);
}

}  // namespace lumaret::test
