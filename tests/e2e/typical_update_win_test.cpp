// The program's main job end to end on the Windows program: the Win32 window and its jobs,
// driven through the window's own messages and answered by scripted dialogs, on the demo world
// against the development portal over real TLS. A typical update from the first check to the
// check after the apply, the calendar core installed on its own, a damaged file found and
// repaired; then an apply killed right after its journal was written (in a child process), the
// launch refused, the repair recovering the old installation, a database backup and a
// diagnostics report.

#include "gui/win32/win32_driver.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/backup_fixture.h"
#include "core/text.h"
#include "demo/demo_world.h"
#include "e2e/installed_check.h"
#include "gui/demo_fixture.h"
#include "platform/fault_injection.h"
#include "platform/system.h"
#include "setup/setup.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/processes/child_process.h"
#include "support/processes/child_role.h"
#include "support/rows.h"
#include "support/test_settings.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using test::ScriptedDialogs;

constexpr int kExitAfterJournal = 86;
constexpr char kKilledApplyRole[] = "apply-killed-after-the-journal";

// The child process: a check of the installation (program and data directory) against the
// portal at the given origin, then the apply of every update it offers, ended right after the
// journal "setup-pending.json" is written, as a process killed at that moment would be.
int killed_apply_main(const std::vector<std::string>& arguments) {
  if (arguments.size() != 3) return 2;
  test::settings().portal_origin = arguments[0];
  Setup setup(test::config_for(p8(arguments[1]), p8(arguments[2])),
              test::dev_release_public_text());
  setup.check();
  std::vector<std::string> components;
  for (const Row& row : setup.rows) {
    if (row.actionable && row.status == "update") components.push_back(row.component);
  }
  setup.apply(components, false, [](const std::string& line) {
    if (line == "Установка выбранных компонентов…") {
      fault::arm({.nth = 1, .mode = fault::Mode::exit, .exit_code = kExitAfterJournal});
    }
  });
  return 1;
}

const test::ChildRole kKilledApply(kKilledApplyRole, killed_apply_main);

class TypicalUpdateWindowsTest : public test::DemoWorldTest {
 protected:
  // The row of `component` in the window's last check.
  const Row& row(const std::string& component) const {
    return test::row_of(*window_->model().setup, component);
  }

  // Runs the killed apply in a child process (this test program in its role); its exit code.
  int apply_killed_after_the_journal() const {
    const std::optional<fs::path> self = platform::executable_path();
    if (!self) throw std::runtime_error("the test program's own path is unknown");
    const test::ChildRun run{
        *self, test::child_role_arguments(
                   kKilledApplyRole,
                   {portal_.origin(), path_utf8(world_.install_dir), path_utf8(world_.data_dir)})};
    return test::run_child(run, std::chrono::minutes(2));
  }

  std::unique_ptr<test::Win32Driver> window_;
};

TEST_F(TypicalUpdateWindowsTest, UpdateThenCrashRepairBackupAndDiagnostics) {
  // The check of the window's creation: two updates, a core offered for installation and a
  // newer updater on the portal.
  window_ = std::make_unique<test::Win32Driver>(config_, dialogs_);
  ASSERT_TRUE(window_->model().setup) << window_->status();
  EXPECT_EQ(window_->status(), "Проверка версий завершена");
  const std::vector<std::vector<std::string>> first = {
      {"Оболочка", "2.0.0", "2.1.0", "Есть обновление"},
      {"Расписание", "1.2.3", "1.3.0", "Есть обновление"},
      {"Календарь", "—", "1.4.0", "Доступен для установки"},
      {"Electron", "1.9.0", "1.9.0", "Актуально"},
      {"Модуль обновлений", "0.5.16", "0.6.0", "Есть обновление"}};
  ASSERT_EQ(window_->rows(), static_cast<int>(first.size()));
  for (int list_row = 0; list_row < window_->rows(); ++list_row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(window_->cell(list_row, column), first[list_row][column]) << "row " << list_row;
    }
  }
  EXPECT_EQ(window_->text(Control::check_button), "Обновить");
  EXPECT_TRUE(window_->visible(Control::install_calendar_button));
  EXPECT_FALSE(window_->visible(Control::install_schedule_button));
  EXPECT_TRUE(window_->visible(Control::updater_download_button));
  EXPECT_TRUE(window_->visible(Control::channel_box));
  EXPECT_EQ(window_->text(Control::account_label),
            "Аккаунт: demo@example.test; тестовый канал разрешён");

  // The main button, the update question answered Yes: one transaction for both updates, then
  // the check on the same `Setup`.
  window_->press(Control::check_button, {true});
  ASSERT_EQ(dialogs_.of("ask").size(), 1u);
  EXPECT_EQ(dialogs_.of("ask")[0].icon, Icon::question);
  EXPECT_EQ(window_->status(), "Выбранные компоненты установлены и проверены");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  ASSERT_TRUE(window_->model().setup);
  for (const std::string component : {"shell", "schedule"}) {
    EXPECT_EQ(row(component).status, "up_to_date") << component;
    EXPECT_EQ(row(component).integrity, "verified") << component;
  }
  EXPECT_EQ(window_->cell(0, 1), "2.1.0");
  EXPECT_EQ(window_->cell(0, 3), "Актуально");
  EXPECT_EQ(window_->cell(1, 1), "1.3.0");
  EXPECT_EQ(window_->cell(1, 3), "Актуально");
  EXPECT_EQ(window_->text(Control::check_button), "Проверить снова");
  test::expect_installed(config_, "shell", "2.1.0");
  test::expect_installed(config_, "schedule", "1.3.0");

  // The per-row button installs the offered calendar core on its own.
  window_->press(Control::install_calendar_button, {true});
  EXPECT_EQ(window_->status(), "Компонент установлен: Календарь");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  EXPECT_EQ(window_->cell(2, 3), "Актуально");
  EXPECT_FALSE(window_->visible(Control::install_calendar_button));
  test::expect_installed(config_, "calendar", "1.4.0");

  // A changed file of the shell: the next check finds it, the repair restores it.
  {
    const lumaret::Setup fresh(config_, test::dev_release_public_text());
    std::ofstream(fresh.resolve(fresh.receipts.at("shell").paths.at("main.js")),
                  std::ios::app | std::ios::binary)
        << "changed";
  }
  window_->press(Control::check_button);
  EXPECT_TRUE(dialogs_.of("ask").empty());
  EXPECT_EQ(row("shell").status, "damaged");
  EXPECT_EQ(window_->cell(0, 3).rfind("Нужна починка", 0), 0u) << window_->cell(0, 3);
  window_->press(Control::repair_button, {true});
  EXPECT_EQ(window_->status(), "Восстановление завершено");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  EXPECT_EQ(window_->cell(0, 3), "Актуально");
  test::expect_installed(config_, "shell", "2.1.0");

  // New releases of all three; the main button, with nothing to do yet, checks again.
  for (const char* component : {"shell", "schedule", "calendar"}) {
    const std::string version = component == std::string("shell") ? "2.1.1" : "1.4.1";
    portal_.publish(test::release_spec({.component = component, .version = version}));
  }
  window_->press(Control::check_button);
  EXPECT_TRUE(dialogs_.of("ask").empty());
  for (int list_row = 0; list_row < 3; ++list_row) {
    EXPECT_EQ(window_->cell(list_row, 3), "Есть обновление") << "row " << list_row;
  }

  // The apply of those updates dies right after its journal was written.
  const test::Tree before = test::installed_files(dir_ / "world");
  ASSERT_EQ(apply_killed_after_the_journal(), kExitAfterJournal);
  ASSERT_TRUE(fs::exists(state("setup-pending.json")));

  // No launch of the application while the journal is unfinished.
  window_->press(Control::launch_button);
  EXPECT_EQ(window_->status(), "Обнаружена незавершённая установка. Сначала нажмите «Починить»");
  EXPECT_FALSE(window_->model().destroyed());
  EXPECT_TRUE(IsWindow(window_->view().window()));
  EXPECT_TRUE(dialogs_.of("message").empty());

  // The repair recovers the journal: the installation is the one before the killed apply.
  window_->press(Control::repair_button, {true});
  EXPECT_EQ(window_->status(), "Журнал успешно восстановлен");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  EXPECT_FALSE(fs::exists(state("setup-pending.json")));
  const test::Tree after = test::installed_files(dir_ / "world");
  EXPECT_EQ(after, before) << testing::PrintToString(test::differences(before, after));
  test::expect_installed(config_, "shell", "2.1.0");
  test::expect_installed(config_, "schedule", "1.3.0");
  test::expect_installed(config_, "calendar", "1.4.0");

  // The backup: one ZIP with every database byte for byte.
  const fs::path archive = dir_ / "out" / "bases.zip";
  fs::create_directories(archive.parent_path());
  dialogs_.saves.assign({archive});
  window_->press(Control::backup_button, {true});
  EXPECT_EQ(window_->status(), "Резервная копия сохранена: " + path_utf8(archive) + " (файлов: 3)");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  std::vector<std::string> names;
  for (const test::ReadEntry& entry : test::read_zip(archive)) {
    names.push_back(entry.name);
    if (entry.name == "Lumaret-backup.json") continue;
    EXPECT_EQ(sha256(entry.content), sha256(test::read_text(world_.data_dir / entry.name)))
        << entry.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"bases/demo/schedule.sqlite", "calendar/events.db",
                                             "project.sqlite", "Lumaret-backup.json"}));

  // The diagnostics report, saved outside both directories, holds no token or path.
  const fs::path report = dir_ / "out" / "report.json";
  dialogs_.saves.assign({report});
  window_->press(Control::diagnostics_button, {true});
  EXPECT_EQ(window_->status(), "Локальная диагностика завершена");
  ASSERT_EQ(dialogs_.of("message").size(), 1u);
  EXPECT_EQ(dialogs_.of("message")[0].text,
            "Диагностика сохранена без токенов и персональных путей");
  const std::string text = test::read_text(report);
  EXPECT_EQ(nlohmann::json::parse(text)["schema"], 3);
  for (const std::string& secret :
       {world_.login.access_token, world_.login.refresh_token, world_.login.email,
        path_utf8(world_.install_dir), path_utf8(world_.data_dir)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace lumaret
