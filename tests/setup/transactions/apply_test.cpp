#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/locks.h"
#include "core/text.h"
#include "core/versions.h"
#include "platform/fault_injection.h"
#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"
#include "support/expect_error.h"
#include "support/processes/child_process.h"
#include "support/processes/holding_child.h"
#include "support/processes/running_copy.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using nlohmann::json;
using test::outcome_of;
using test::put;
using test::Release;
using test::Scene;

const std::vector<std::string> kUpdateProgress = {
    "Загрузка: schedule", "Проверка: schedule", "Ожидание закрытия Люмарет…",
    "Установка выбранных компонентов…", "Готово. Все выбранные компоненты проверены."};

void expect_finished(const Scene& scene) {
  EXPECT_TRUE(fs::exists(scene.state("setup-last.json")));
  EXPECT_FALSE(fs::exists(scene.state("setup-pending.json")));
  EXPECT_TRUE(test::prepared_copies(scene.dir.path()).empty());
}

// Every component the transaction installed verifies, in the `Setup` that ran it and in a
// fresh one that loads the new receipts from disk.
void expect_verified(const Scene& scene, const Setup& setup,
                     const std::vector<std::string>& components) {
  const Setup fresh(scene.config(setup.mode), test::dev_release_public_text());
  for (const std::string& component : components) {
    const Manifest& manifest = test::row_of(setup, component).manifest;
    EXPECT_NO_THROW(setup.verify_active(component, manifest)) << component;
    EXPECT_NO_THROW(fresh.verify_active(component, manifest)) << component;
    EXPECT_EQ(fresh.installed(component).version, manifest.version) << component;
  }
}

// Updates of each component alone and of all three together: only the chosen components
// change, in the order of the check, and the journal hands over to "setup-last.json".
TEST(ApplyTest, UpdatesTheChosenComponents) {
  const std::vector<std::vector<std::string>> requests = {
      {"shell"}, {"schedule"}, {"calendar"}, {"calendar", "shell", "schedule"}};
  for (const auto& request : requests) {
    SCOPED_TRACE(testing::PrintToString(request));
    Scene scene;
    scene.sign_in();
    scene.publish({.component = "shell", .version = "2.1.0"});
    scene.publish({.component = "schedule", .version = "1.3.0"});
    scene.publish({.component = "calendar", .version = "1.4.0"});
    auto setup = scene.checked();
    const std::set<std::string> chosen(request.begin(), request.end());
    const test::Tree before = scene.snapshot();

    test::ProgressLog progress;
    setup->apply(request, false, progress.callback());

    std::vector<std::string> expected;
    for (const char* component : {"shell", "schedule", "calendar"}) {
      if (!chosen.contains(component)) continue;
      expected.push_back("Загрузка: " + std::string(component));
      expected.push_back("Проверка: " + std::string(component));
    }
    expected.insert(expected.end(), kUpdateProgress.begin() + 2, kUpdateProgress.end());
    EXPECT_EQ(progress.lines, expected);
    expect_finished(scene);
    expect_verified(scene, *setup, request);
    for (const char* component : {"shell", "schedule", "calendar"}) {
      const std::string pointer = test::generic_utf8(
          fs::relative(scene.installation->pointer(component), scene.dir.path()));
      EXPECT_EQ(before.at(pointer) != scene.snapshot().at(pointer), chosen.contains(component))
          << component;
    }
    // The download and extraction are gone; the backups stay in the work area.
    const auto areas = scene.work_areas();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_TRUE(fs::exists(areas[0] / "backups" / "000000"));
    for (const std::string& component : request) {
      EXPECT_FALSE(fs::exists(areas[0] / (component + ".zip"))) << component;
      EXPECT_FALSE(fs::exists(areas[0] / component)) << component;
    }
  }
}

// Files only: a recovery deletes what the transaction created but not the directories it made.
test::Tree files_of(const test::Tree& tree) {
  test::Tree files;
  for (const auto& [name, digest] : tree) {
    if (digest != "dir") files.emplace(name, digest);
  }
  return files;
}

// The installation is exactly as before, apart from lock files and the work area.
void expect_unchanged(const Scene& scene, const test::Tree& before) {
  const test::Tree after = test::without_leftovers(scene.snapshot());
  EXPECT_EQ(after, test::without_leftovers(before))
      << testing::PrintToString(test::differences(test::without_leftovers(before), after));
  EXPECT_FALSE(fs::exists(scene.state("setup-pending.json")));
  EXPECT_TRUE(scene.work_areas().empty());
  EXPECT_TRUE(test::prepared_copies(scene.dir.path()).empty());
}

fs::path relative_to(const Scene& scene, const fs::path& path) {
  return path.lexically_relative(scene.dir.path());
}

// Another process that holds a lock file until the result is destroyed.
std::shared_ptr<test::HoldingChild> hold_lock(const fs::path& path, bool byte_lock) {
  return std::make_shared<test::HoldingChild>(
      test::Hold{byte_lock ? test::Hold::What::byte_lock : test::Hold::What::lock, path});
}

// A clean installation into empty directories: the runtime package and the schedule core,
// the profile binding and the shortcut, and an installation that a later check finds current.
TEST(ApplyTest, InstallsIntoEmptyDirectories) {
  Scene scene(std::nullopt);
  scene.publish({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.3"});
  auto setup = scene.checked("install");

  test::ProgressLog progress;
  setup->apply({"schedule", "shell"}, false, progress.callback());

  EXPECT_EQ(progress.lines.front(), "Загрузка: shell");
  EXPECT_EQ(progress.lines[2], "Загрузка: schedule");
  EXPECT_EQ(progress.lines.back(), "Готово. Все выбранные компоненты проверены.");
  expect_finished(scene);
  expect_verified(scene, *setup, {"shell", "schedule"});
  EXPECT_EQ(test::read_text(scene.install_dir / "lumaret-install.json"),
            test::binding_text(scene.data_dir));
  const std::string link = test::read_text(scene.install_dir / "Lumaret.lnk");
  ASSERT_GE(link.size(), 20u);
  EXPECT_EQ(link.substr(0, 4), std::string("\x4C\0\0\0", 4));
  EXPECT_EQ(link.substr(4, 4), std::string("\x01\x14\x02\x00", 4));

  auto later = scene.checked();
  EXPECT_EQ(later->installed("shell").state, "present");
  EXPECT_EQ(test::row_of(*later, "schedule").status, "up_to_date");
}

// A repair reinstalls the damaged components in their installed versions (the shell with its
// shortcut) and leaves the intact one alone.
TEST(ApplyTest, RepairsDamagedComponents) {
  Scene scene;
  const std::string core = core_name("schedule", "amd64");
  scene.installation->change_file("schedule", core);
  scene.installation->change_file("shell", "preload.cjs");
  scene.publish({.component = "shell", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.3"});
  auto setup = scene.checked("repair");
  const fs::path calendar = scene.installation->pointer("calendar");
  const std::string calendar_pointer = test::read_text(calendar);

  const std::vector<std::string> components = setup->repair_components();
  EXPECT_EQ(components, (std::vector<std::string>{"shell", "schedule"}));
  setup->apply(components, false, {});

  expect_finished(scene);
  expect_verified(scene, *setup, components);
  EXPECT_TRUE(fs::exists(scene.install_dir / "Lumaret.lnk"));
  EXPECT_EQ(test::read_text(calendar), calendar_pointer);
  auto later = scene.checked("repair");
  EXPECT_TRUE(later->repair_components().empty());
}

// A repair whose version is gone from the catalog offers the newer one only with consent.
TEST(ApplyTest, UpgradeDuringRepairNeedsConfirmation) {
  Scene scene;
  scene.installation->change_file("schedule", core_name("schedule", "amd64"));
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked("repair");
  ASSERT_EQ(test::row_of(*setup, "schedule").status, "upgrade_required");
  const test::Tree before = scene.snapshot();

  EXPECT_EQ(outcome_of([&] { setup->apply({"schedule"}, false, {}); }),
            "Подтвердите повышение версии при восстановлении");
  EXPECT_EQ(scene.snapshot(), before);
  setup->apply({"schedule"}, true, {});
  expect_verified(scene, *setup, {"schedule"});
}

// The confirmed switch to stable takes a lower version and repairs a damaged component; the
// new schedule pointer remembers the core it replaced.
TEST(ApplyTest, SwitchToStableDowngradesAndRepairs) {
  Scene scene;
  scene.sign_in();
  scene.installation->change_file("shell", "main.js");
  scene.publish({.component = "shell", .version = "2.0.0"});
  scene.publish({.component = "schedule", .version = "1.2.0"});
  scene.publish({.component = "calendar", .version = "1.2.3"});
  auto setup = scene.checked("update", "stable", true);
  EXPECT_EQ(test::row_of(*setup, "schedule").status, "downgrade_available");
  EXPECT_EQ(test::row_of(*setup, "shell").status, "damaged");
  const json old_pointer = json::parse(test::read_text(scene.installation->pointer("schedule")));

  const std::vector<std::string> components = setup->stable_components();
  EXPECT_EQ(components, (std::vector<std::string>{"shell", "schedule"}));
  setup->apply(components, false, {});

  expect_finished(scene);
  expect_verified(scene, *setup, components);
  const json pointer = json::parse(test::read_text(scene.installation->pointer("schedule")));
  EXPECT_EQ(pointer.at("version"), "1.2.0");
  EXPECT_EQ(pointer.at("previous_version"), "1.2.3");
  EXPECT_EQ(pointer.at("previous_path"), old_pointer.at("path"));
  EXPECT_FALSE(pointer.contains("previous_sha256"));
}

// A core that is not installed at all is installed alone; the calendar package is downloaded
// with the signed headers of the session.
TEST(ApplyTest, InstallsAMissingCalendarCoreWithASignedDownload) {
  test::InstallationSpec spec;
  spec.calendar.reset();
  Scene scene(spec);
  scene.sign_in();
  scene.publish({.component = "calendar", .version = "1.3.0"});
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  EXPECT_FALSE(setup->can_install_missing("schedule"));
  EXPECT_EQ(outcome_of([&] { setup->install_missing("schedule", {}); }),
            "Компонент не доступен для отдельной установки");

  setup->install_missing("calendar", {});

  expect_finished(scene);
  expect_verified(scene, *setup, {"calendar"});
  EXPECT_EQ(json::parse(test::read_text(scene.installation->pointer("schedule"))).at("version"),
            "1.2.3");
  const std::string file =
      "/api/v1/setup/files/" + test::row_of(*setup, "calendar").manifest.sha256;
  int downloads = 0;
  for (const auto& request : scene.portal.requests()) {
    if (!request.target.starts_with("/api/v1/setup/files/")) continue;
    ++downloads;
    EXPECT_TRUE(request.target.starts_with(file)) << request.target;
    EXPECT_TRUE(request.headers.contains("Authorization")) << request.target;
    EXPECT_EQ(request.status, 200);
  }
  EXPECT_EQ(downloads, 1);
}

// On the testing channel a missing core is installed alone only while the portal confirms
// the account's access to that channel.
TEST(ApplyTest, MissingCoreOnTestingNeedsConfirmedAccess) {
  test::InstallationSpec spec;
  spec.calendar.reset();
  Scene scene(spec);
  const publish::Login login = scene.sign_in({"stable", "testing"});
  scene.publish({.component = "calendar", .version = "1.3.0", .channel = "testing"});
  auto setup = scene.checked("update", "testing");
  ASSERT_TRUE(setup->can_install_missing("calendar"));
  scene.portal.portal().store().update_account([&](publish::Account& account) {
    if (account.email != login.email) return false;
    account.channels = {"stable"};
    return true;
  });
  const test::Tree before = scene.snapshot();

  EXPECT_EQ(outcome_of([&] { setup->install_missing("calendar", {}); }),
            "Нет доступа к тестовому каналу");
  EXPECT_EQ(scene.snapshot(), before);
}

// Every refusal of the request comes before anything is written: no work area, no lock file.
TEST(ApplyTest, RefusesBeforeWritingAnything) {
  struct Case {
    std::string name;
    std::string expected;
    std::vector<std::string> components = {"schedule"};
    std::string mode = "update";
    std::function<void(Scene&)> before_check = [](Scene&) {};
    std::function<void(Scene&, lumaret::Setup&)> after_check = [](Scene&, lumaret::Setup&) {};
    bool clean = false;  // empty directories instead of an installation
    bool switch_stable = false;
  };
  const auto publish_schedule = [](Scene& scene) {
    scene.publish({.component = "schedule", .version = "1.3.0"});
  };
  const std::vector<Case> cases = {
      {.name = "diagnostics",
       .expected = "Диагностика не меняет файлы",
       .mode = "diagnostics",
       .before_check = publish_schedule},
      {.name = "pending journal",
       .expected = "Обнаружен незавершённый журнал; сначала восстановите установку",
       .after_check = [](Scene& scene,
                         lumaret::Setup&) { put(scene.state("setup-pending.json"), "{}"); }},
      {.name = "previous generation's journal",
       .expected = "Обнаружен незавершённый журнал; сначала восстановите установку",
       .after_check = [](Scene& scene,
                         lumaret::Setup&) { put(scene.state("pending.json"), "{}"); }},
      {.name = "install into a used directory",
       .expected = "Для чистой установки выберите пустые каталоги",
       .components = {"shell", "schedule"},
       .mode = "install"},
      {.name = "repeated component",
       .expected = "Неверный список компонентов",
       .components = {"schedule", "schedule"},
       .before_check = publish_schedule},
      {.name = "unknown component",
       .expected = "Неверный список компонентов",
       .components = {"updater"}},
      {.name = "install without the schedule core",
       .expected = "Полная установка требует оболочку и Расписание",
       .components = {"shell"},
       .mode = "install",
       .clean = true},
      {.name = "no trusted package", .expected = "Нет доверенного пакета для компонента"},
      {.name = "damaged in update mode",
       .expected = "Для повреждённой установки выберите Восстановить",
       .before_check =
           [](Scene& scene) {
             scene.publish({.component = "schedule", .version = "1.2.3"});
             scene.installation->change_file("schedule", core_name("schedule", "amd64"));
           }},
      {.name = "downgrade without the switch",
       .expected = "Понижение версии разрешено только при подтверждённом переходе на stable",
       .before_check =
           [](Scene& scene) { scene.publish({.component = "schedule", .version = "1.2.0"}); }},
      {.name = "no row",
       .expected = "Не все компоненты прошли проверку",
       .components = {"schedule", "calendar"},
       .before_check = publish_schedule,
       .after_check = [](Scene&, lumaret::Setup& setup) { setup.rows.pop_back(); }},
      {.name = "runtime broken after the check",
       .expected = "Electron повреждён: требуется полный пакет оболочки",
       .components = {"shell"},
       .mode = "repair",
       .before_check =
           [](Scene& scene) {
             scene.publish({.component = "shell", .version = "2.0.0"});
             scene.installation->change_file("shell", "main.js");
           },
       .after_check =
           [](Scene& scene, lumaret::Setup&) {
             put(scene.install_dir / "icudtl.dat", "other icu data\n");
           }},
      {.name = "no room",
       .expected = "Недостаточно свободного места для резервных копий и обновления",
       .before_check = publish_schedule,
       .after_check =
           [](Scene& scene, lumaret::Setup& setup) {
             for (Row& row : setup.rows) {
               if (row.component == "schedule")
                 row.manifest.files.begin()->second.size = 1ull << 61;
             }
             (void)scene;
           }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::InstallationSpec> spec;
    if (!c.clean) spec = test::InstallationSpec{};
    Scene scene(spec);
    c.before_check(scene);
    auto setup = scene.checked(c.mode, "stable", c.switch_stable);
    c.after_check(scene, *setup);
    const test::Tree before = scene.snapshot();

    EXPECT_EQ(outcome_of([&] { setup->apply(c.components, false, {}); }), c.expected);
    EXPECT_EQ(scene.snapshot(), before)
        << testing::PrintToString(test::differences(before, scene.snapshot()));
  }
}

// Nothing to do: a request for an up-to-date component returns without creating anything.
TEST(ApplyTest, UpToDateRequestWritesNothing) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.2.3"});
  auto setup = scene.checked();
  ASSERT_EQ(test::row_of(*setup, "schedule").status, "up_to_date");
  const test::Tree before = scene.snapshot();
  test::ProgressLog progress;
  setup->apply({"schedule"}, false, progress.callback());
  EXPECT_TRUE(progress.lines.empty());
  EXPECT_EQ(scene.snapshot(), before);
}

// A download that fails leaves no work area, no prepared copy and the active files as they
// were; a failed clean installation also takes back its lock files and state directories.
TEST(ApplyTest, FailedDownloadLeavesNothingBehind) {
  for (const bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "clean installation" : "update");
    std::optional<test::InstallationSpec> spec;
    if (!clean) spec = test::InstallationSpec{};
    Scene scene(spec);
    scene.publish({.component = "shell", .kind = clean ? "shell-runtime" : "", .version = "2.1.0"});
    scene.publish({.component = "schedule", .version = "1.3.0"});
    auto setup = scene.checked(clean ? "install" : "update");
    // The second download fails, after the first package was downloaded and extracted.
    scene.portal.add_fault(
        {.path = "/api/v1/setup/files/" + test::row_of(*setup, "schedule").manifest.sha256,
         .status = 500});
    const test::Tree before = scene.snapshot();

    EXPECT_EQ(outcome_of([&] {
                setup->apply({"shell", "schedule"}, false, {});
              }),
              "Портал вернул HTTP 500");
    if (clean) {
      EXPECT_EQ(scene.snapshot(), before)
          << testing::PrintToString(test::differences(before, scene.snapshot()));
    } else {
      expect_unchanged(scene, before);
    }
  }
}

// Between the downloads and the commit the transaction looks again at what it had seen
// without the exclusive locks; any change stops it, and it leaves the installation as it was.
TEST(ApplyTest, StopsWhenTheInstallationChangedDuringPreparation) {
  struct Case {
    std::string name;
    std::string expected;
    // Runs when the packages are prepared, before the exclusive locks; may return an object
    // that must live until the transaction has ended.
    std::function<std::shared_ptr<void>(Scene&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"application started", "Приложение ещё работает",
       [](Scene& scene) {
         auto holder = hold_lock(scene.data_dir / "app.lock", true);
         EXPECT_TRUE(holder->holding());
         return holder;
       }},
      {"calendar module started", "Приложение ещё работает",
       [](Scene& scene) {
         auto holder = hold_lock(scene.data_dir / "calendar" / "app.lock", true);
         EXPECT_TRUE(holder->holding());
         return holder;
       }},
      {"another updater", "Другой updater/приложение удерживает блокировку",
       [](Scene& scene) { return hold_lock(scene.state("updater.lock"), false); }},
      {"program started from the installation", "Закройте Люмарет перед установкой обновления",
       [](Scene& scene) {
         return std::make_shared<test::RunningCopy>(scene.install_dir / "lumaret-helper");
       }},
      {"journal appeared", "Другая операция уже создала журнал",
       [](Scene& scene) {
         put(scene.state("setup-pending.json"), "{}");
         return nullptr;
       }},
      {"shell update pending", "Сначала завершите встроенное обновление оболочки",
       [](Scene& scene) {
         put(scene.install_dir / "resources" / "app" / ".lumaret-shell-update", "");
         return nullptr;
       }},
      {"pointer edited", "Указатель версии изменился после проверки",
       [](Scene& scene) {
         scene.installation->edit_pointer(
             "schedule", [](json& pointer) { pointer["updated_at"] = "2020-01-01T00:00:00Z"; });
         return nullptr;
       }},
      {"pointer removed", "Состояние указателя изменилось после проверки",
       [](Scene& scene) {
         scene.installation->remove_pointer("schedule");
         return nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.sign_in();
    scene.publish({.component = "schedule", .version = "1.3.0"});
    scene.publish({.component = "calendar", .version = "1.4.0"});
    auto setup = scene.checked();
    test::ProgressLog progress;
    std::shared_ptr<void> keep;
    test::Tree before;
    progress.on_line = [&](const std::string& line) {
      if (line != "Ожидание закрытия Люмарет…") return;
      keep = c.meanwhile(scene);
      before = scene.snapshot();
    };

    EXPECT_EQ(outcome_of([&] {
                setup->apply({"schedule", "calendar"}, false, progress.callback());
              }),
              c.expected);
    const test::Tree after = test::without_leftovers(scene.snapshot());
    EXPECT_EQ(after, test::without_leftovers(before))
        << testing::PrintToString(test::differences(test::without_leftovers(before), after));
    EXPECT_TRUE(scene.work_areas().empty());
    EXPECT_TRUE(test::prepared_copies(scene.dir.path()).empty());
  }
}

// At the commit every target and prepared copy must still be what the journal says. A target
// that vanished or a tampered prepared copy stops the commit, and the rollback puts back what
// was already replaced; a target that someone else changed cannot be rolled back, so the
// journal stays for the repair, which succeeds once the change is undone.
TEST(ApplyTest, CommitChecksTargetsAndPreparedCopies) {
  struct Case {
    std::string name;
    std::string expected;
    std::function<void(Scene&)> meanwhile;
  };
  const std::string receipts_text = "{\"edited\":true}";
  const std::vector<Case> cases = {
      {"target removed", "Целевой файл изменился",
       [](Scene& scene) { fs::remove(scene.installation->pointer("calendar")); }},
      {"prepared copy tampered", "Подготовленный файл изменился",
       [](Scene& scene) {
         for (const fs::path& copy :
              test::prepared_copies(scene.data_dir / "runtime" / "lumaret-updater")) {
           put(copy, "tampered");
         }
       }},
      {"target edited", "Восстановление неполное; журнал сохранён. Нажмите «Починить».",
       [&](Scene& scene) { put(scene.installation->receipts_file(), receipts_text); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.sign_in();
    scene.publish({.component = "schedule", .version = "1.3.0"});
    scene.publish({.component = "calendar", .version = "1.4.0"});
    auto setup = scene.checked();
    const auto receipts_before = setup->receipts;
    const test::Tree before = scene.snapshot();
    const std::string original_receipts = test::read_text(scene.installation->receipts_file());
    test::ProgressLog progress;
    progress.on_line = [&](const std::string& line) {
      if (line == "Установка выбранных компонентов…") c.meanwhile(scene);
    };

    EXPECT_EQ(outcome_of([&] {
                setup->apply({"schedule", "calendar"}, false, progress.callback());
              }),
              c.expected);
    EXPECT_EQ(setup->receipts.size(), receipts_before.size());
    for (const auto& [component, receipt] : receipts_before) {
      EXPECT_EQ(setup->receipts.at(component).token, receipt.token) << component;
    }
    if (c.name == "target edited") {
      EXPECT_TRUE(setup->pending());
      EXPECT_EQ(scene.work_areas().size(), 2u);  // the work area and its preparation record
      put(scene.installation->receipts_file(), original_receipts);
      auto repair =
          std::make_unique<lumaret::Setup>(scene.config("repair"), test::dev_release_public_text());
      repair->recover();
      EXPECT_FALSE(repair->pending());
      EXPECT_EQ(files_of(test::without_leftovers(scene.snapshot())),
                files_of(test::without_leftovers(before)));
      continue;
    }
    test::Tree after = test::without_leftovers(scene.snapshot());
    if (c.name == "prepared copy tampered") {
      // A prepared copy with foreign content is never deleted.
      const auto copies = test::prepared_copies(scene.dir.path());
      ASSERT_EQ(copies.size(), 1u);
      after.erase(relative_to(scene, copies[0]).generic_string());
    }
    EXPECT_EQ(after, test::without_leftovers(before))
        << testing::PrintToString(test::differences(test::without_leftovers(before), after));
    EXPECT_FALSE(setup->pending());
    EXPECT_TRUE(scene.work_areas().empty());
  }
}

// A commit that stops before its first move has changed nothing: even when the rollback cannot
// read that target either, the transaction ends as a plain failure with the read's message and
// leaves no journal that would make every later apply wait for a repair.
TEST(ApplyTest, CommitStoppedBeforeItsFirstMoveLeavesNoJournal) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const test::Tree before = scene.snapshot();
  fs::path first;
  test::ProgressLog progress;
  progress.on_line = [&](const std::string& line) {
    if (line != "Установка выбранных компонентов…") return;
    first = test::first_target(scene);
    fs::rename(first, scene.dir / "first-target");
    fs::create_directory(first);
  };

  EXPECT_EQ(outcome_of([&] { setup->apply({"schedule"}, false, progress.callback()); }),
            "Ожидался файл, обнаружен каталог/ссылка");
  EXPECT_FALSE(setup->pending());
  EXPECT_TRUE(scene.work_areas().empty());
  fs::remove(first);
  fs::rename(scene.dir / "first-target", first);
  EXPECT_EQ(test::without_leftovers(scene.snapshot()), test::without_leftovers(before));
  EXPECT_NO_THROW(scene.checked()->apply({"schedule"}, false, {}));
}

// A verification failure after the commit restores the previous files and receipts and
// removes the journal.
TEST(ApplyTest, FailedVerificationAfterCommitRollsBack) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const auto receipts_before = setup->receipts;
  const test::Tree before = scene.snapshot();
  test::ProgressLog progress;
  progress.on_line = [&](const std::string& line) {
    if (line != "Установка выбранных компонентов…") return;
    // The new core in its fresh version directory is outside the change plan: the commit
    // goes ahead and the verification finds it missing.
    for (const auto& entry : fs::directory_iterator(scene.data_dir / "runtime" / "versions")) {
      if (entry.path().filename().string().starts_with("setup-1.3.0-")) {
        fs::remove(entry.path() / core_name("schedule", "amd64"));
      }
    }
  };

  const auto failure =
      test::diagnostic_of([&] { setup->apply({"schedule"}, false, progress.callback()); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, "file_missing");
  EXPECT_EQ(progress.lines.back(), "Установка выбранных компонентов…");
  EXPECT_EQ(setup->receipts.at("schedule").token, receipts_before.at("schedule").token);
  EXPECT_NO_THROW(setup->verify_active("schedule", scene.installation->manifest("schedule")));
  expect_unchanged(scene, before);
}

// A crash right after "setup-pending.json" was written, before or in the middle of the commit
// (a child process that ends at that file operation), leaves the journal; recovery then gives
// back the old installation byte for byte.
TEST(ApplyTest, CrashAfterTheJournalIsRecovered) {
  if (const std::optional<std::string> reason = test::fork_unavailable()) GTEST_SKIP() << *reason;
  for (const std::uint64_t operation : {1u, 3u}) {
    SCOPED_TRACE(operation);
    Scene scene;
    scene.sign_in();
    scene.publish({.component = "schedule", .version = "1.3.0"});
    scene.publish({.component = "calendar", .version = "1.4.0"});
    auto setup = scene.checked();
    const test::Tree before = scene.snapshot();

    const int exit_code = test::run_forked([&] {
      test::ProgressLog progress;
      progress.on_line = [&](const std::string& line) {
        if (line == "Установка выбранных компонентов…") {
          fault::arm({.nth = operation, .mode = fault::Mode::exit, .exit_code = 86});
        }
      };
      setup->apply({"schedule", "calendar"}, false, progress.callback());
    });
    ASSERT_EQ(exit_code, 86);
    ASSERT_TRUE(fs::exists(scene.state("setup-pending.json")));
    if (operation > 1) {
      EXPECT_NE(files_of(test::without_leftovers(scene.snapshot())),
                files_of(test::without_leftovers(before)));
    }

    lumaret::Setup repair(scene.config("repair"), test::dev_release_public_text());
    ASSERT_TRUE(repair.pending());
    repair.recover();
    EXPECT_FALSE(repair.pending());
    const test::Tree after = files_of(test::without_leftovers(scene.snapshot()));
    EXPECT_EQ(after, files_of(test::without_leftovers(before))) << testing::PrintToString(
        test::differences(files_of(test::without_leftovers(before)), after));
    EXPECT_TRUE(test::prepared_copies(scene.dir.path()).empty());
  }
}

// Whatever file operation of the transaction fails, the installation ends as it was: before
// the journal exists the prepared files are removed, after it the plan is undone from it; a
// clean installation leaves its directories as empty as it found them. The exceptions are the
// steps whose failures a finished transaction ignores: the removals of its extracted packages
// and of older work areas (what stays lies in the work areas), and the flush of the state
// directory after the journal became "setup-last.json". The transaction then stands complete,
// and apply says so.
TEST(ApplyTest, AFailureAtAnyFileOperationLeavesTheInstallationAsItWas) {
  for (const bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "clean installation" : "update");
    const auto prepare = [&](Scene& scene) {
      scene.publish(
          {.component = "shell", .kind = clean ? "shell-runtime" : "", .version = "2.1.0"});
      scene.publish({.component = "schedule", .version = "1.3.0"});
      return scene.checked(clean ? "install" : "update");
    };
    std::optional<test::InstallationSpec> spec;
    if (!clean) spec = test::InstallationSpec{};
    std::uint64_t operations = 0;
    {
      // A rehearsal on a scene of its own counts the operations of a successful run.
      Scene rehearsal(spec);
      auto counted = prepare(rehearsal);
      const fault::Scoped counting({.nth = 0});
      counted->apply({"shell", "schedule"}, false, {});
      operations = fault::count();
    }
    ASSERT_GT(operations, 20u);
    auto scene_holder = std::make_unique<Scene>(spec);
    auto setup = prepare(*scene_holder);
    test::Tree before = scene_holder->snapshot();
    for (std::uint64_t nth = 1; nth < operations; ++nth) {
      SCOPED_TRACE(nth);
      Scene& scene = *scene_holder;
      std::string failure;
      {
        const fault::Scoped failing({.nth = nth, .error_number = EIO});
        failure = outcome_of([&] { setup->apply({"shell", "schedule"}, false, {}); });
      }
      if (failure == test::kNoError) {
        // Only a step of the tidying that a finished transaction ignores may fail without
        // failing it: the transaction then stands complete.
        EXPECT_TRUE(fs::exists(scene.state("setup-last.json")));
        EXPECT_FALSE(setup->pending());
        for (const char* component : {"shell", "schedule"}) {
          EXPECT_NO_THROW(
              setup->verify_active(component, test::row_of(*setup, component).manifest));
        }
        setup.reset();
        scene_holder.reset();  // one portal at a time: the test settings name its origin
        scene_holder = std::make_unique<Scene>(spec);
        setup = prepare(*scene_holder);
        before = scene_holder->snapshot();
        continue;
      }
      if (clean) {
        EXPECT_EQ(scene.snapshot(), before)
            << testing::PrintToString(test::differences(before, scene.snapshot()));
      } else {
        expect_unchanged(scene, before);
      }
      if (HasFailure()) break;
    }
    {
      const fault::Scoped failing({.nth = operations, .error_number = EIO});
      EXPECT_EQ(outcome_of([&] {
                  setup->apply({"shell", "schedule"}, false, {});
                }),
                test::kNoError);
      EXPECT_EQ(fault::count(), operations);  // the last operation was the one that failed
    }
    EXPECT_FALSE(setup->pending());
    EXPECT_TRUE(fs::exists(setup->state("setup-last.json")));
  }
}

// A clean installation that fails after taking its locks removes the lock files and state
// directories it made, but keeps a file someone else put there and a lock file the
// application holds.
TEST(ApplyTest, FailedCleanInstallationKeepsWhatIsNotItsOwn) {
  struct Case {
    std::string name;
    std::string expected;
    std::function<std::shared_ptr<void>(Scene&)> meanwhile;
    test::Tree left;  // what stays besides the two directories
  };
  const std::vector<Case> cases = {
      {"foreign file",
       "В каталогах чистой установки появились посторонние файлы; они сохранены",
       [](Scene& scene) {
         put(scene.install_dir / "notes.txt", "mine\n");
         return nullptr;
       },
       {{"program/notes.txt", sha256(std::string("mine\n"))}}},
      {"application started",
       "Приложение ещё работает",
       [](Scene& scene) { return hold_lock(scene.data_dir / "app.lock", true); },
       {{"data/app.lock", "lock"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(std::nullopt);
    scene.publish({.component = "shell", .kind = "shell-runtime", .version = "2.0.0"});
    scene.publish({.component = "schedule", .version = "1.2.3"});
    auto setup = scene.checked("install");
    std::shared_ptr<void> keep;
    test::ProgressLog progress;
    progress.on_line = [&](const std::string& line) {
      if (line == "Ожидание закрытия Люмарет…") keep = c.meanwhile(scene);
    };

    EXPECT_EQ(outcome_of([&] {
                setup->apply({"shell", "schedule"}, false, progress.callback());
              }),
              c.expected);
    test::Tree expected = {{"data", "dir"}, {"program", "dir"}};
    expected.insert(c.left.begin(), c.left.end());
    EXPECT_EQ(scene.snapshot(), expected);
  }
}

// Directories the updater may not write to are refused before anything is written.
TEST(ApplyTest, RefusesDirectoriesWithoutWriteAccess) {
  Scene scene;
  scene.publish({.component = "schedule", .version = "1.3.0"});
  auto setup = scene.checked();
  const test::Tree before = scene.snapshot();
  fs::permissions(scene.install_dir, fs::perms::owner_write, fs::perm_options::remove);
  if (std::ofstream(scene.install_dir / "probe")) {
    fs::remove(scene.install_dir / "probe");
    fs::permissions(scene.install_dir, fs::perms::owner_write, fs::perm_options::add);
    GTEST_SKIP() << "this user may write to a read-only directory (privileged)";
  }
  EXPECT_EQ(outcome_of([&] { setup->apply({"schedule"}, false, {}); }),
            "Нет прав записи в выбранные каталоги");
  fs::permissions(scene.install_dir, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(scene.snapshot(), before);
}

}  // namespace
}  // namespace lumaret
