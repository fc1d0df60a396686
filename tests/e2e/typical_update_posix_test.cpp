// The program's main job end to end: the real window and its jobs, answered by scripted
// dialogs, on the demo world against the development portal over real TLS. A typical update
// from the first check to the check after the apply; then, on the same world, an apply killed
// right after its journal was written, the launch refused, the repair recovering the old
// installation, a database backup and a diagnostics report.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <nlohmann/json.hpp>

#include "backup/backup_fixture.h"
#include "core/manifest.h"
#include "core/text.h"
#include "demo/demo_world.h"
#include "e2e/installed_check.h"
#include "gui/demo_fixture.h"
#include "gui/gui_support.h"
#include "gui/qt/qt_support.h"
#include "gui/qt/qt_window.h"
#include "platform/fault_injection.h"
#include "publish/store.h"
#include "setup/setup.h"
#include "setup/transactions/transaction_scene.h"
#include "support/makers/release_maker.h"
#include "support/makers/tree_snapshot.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/rows.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using test::ScriptedDialogs;

constexpr int kExitAfterJournal = 86;

class TypicalUpdateTest : public test::DemoWorldTest {
 protected:
  // Opens the window as the updater does; its creation starts the first check.
  void open() {
    window_ = std::make_unique<QtWindow>(config_, test::dev_release_public_text(), &dialogs_);
    window_->window->show();
    settle();
  }

  // Answers the coming questions, presses the button and waits until every job it started has
  // ended. What the dialogs showed before is forgotten.
  void press(QPushButton* button, std::initializer_list<bool> answers = {}) {
    dialogs_.shown.clear();
    dialogs_.answers.assign(answers.begin(), answers.end());
    ASSERT_TRUE(button->isEnabled() && button->isVisible()) << button->text().toStdString();
    button->click();
    settle();
  }

  void settle() {
    test::wait_idle(*window_);
    test::settle();
  }

  std::string status() const { return window_->status_label->text().toStdString(); }

  // The text of a list cell; rows: 0 shell, 1 schedule, 2 calendar, 3 runtime, 4 updater.
  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = window_->list->item(row, column);
    return item != nullptr ? item->text().toStdString() : "<no item>";
  }

  // The row of `component` in the window's last check.
  const Row& row(const std::string& component) const {
    return test::row_of(*window_->model().setup, component);
  }

  void expect_installed(const std::string& component, const std::string& version) const {
    test::expect_installed(config_, component, version);
  }

  test::Tree installed_files() const { return test::installed_files(dir_ / "world"); }

  std::unique_ptr<QtWindow> window_;
};

// Runs the apply of every component the window's last check offers an update for in a child
// process that ends right after the journal "setup-pending.json" is written, as a process
// killed at that moment would. Returns the child's exit code.
int apply_killed_after_the_journal(Setup& setup) {
  std::vector<std::string> components;
  for (const Row& row : setup.rows) {
    if (row.actionable && row.status == "update") components.push_back(row.component);
  }
  const pid_t child = fork();
  if (child == 0) {
    try {
      setup.apply(components, false, [](const std::string& line) {
        if (line == "Установка выбранных компонентов…") {
          fault::arm({.nth = 1, .mode = fault::Mode::exit, .exit_code = kExitAfterJournal});
        }
      });
    } catch (...) {
    }
    std::_Exit(1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(TypicalUpdateTest, UpdateThenCrashRepairBackupAndDiagnostics) {
  // 1–2. The check of the window's creation: two updates, a core offered for installation and a
  // newer updater on the portal.
  open();
  ASSERT_TRUE(window_->model().setup) << status();
  EXPECT_EQ(status(), "Проверка версий завершена");
  const std::vector<std::vector<std::string>> first = {
      {"Оболочка", "2.0.0", "2.1.0", "Есть обновление"},
      {"Расписание", "1.2.3", "1.3.0", "Есть обновление"},
      {"Календарь", "—", "1.4.0", "Доступен для установки"},
      {"Electron", "1.9.0", "1.9.0", "Актуально"},
      {"Модуль обновлений", "0.5.16", "0.6.0", "Есть обновление"}};
  ASSERT_EQ(window_->list->rowCount(), static_cast<int>(first.size()));
  for (int list_row = 0; list_row < window_->list->rowCount(); ++list_row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(cell(list_row, column), first[list_row][column]) << "row " << list_row;
    }
  }
  EXPECT_EQ(window_->check_button->text().toStdString(), "Обновить");
  EXPECT_TRUE(window_->install_calendar_button->isVisible());
  EXPECT_FALSE(window_->install_schedule_button->isVisible());
  EXPECT_TRUE(window_->updater_download_button->isVisible());
  EXPECT_TRUE(window_->channel_box->isVisible());
  EXPECT_EQ(window_->account_label->text().toStdString(),
            "Аккаунт: demo@example.test; тестовый канал разрешён");

  // 3–6. The main button, the update question answered Yes: one transaction for both updates.
  press(window_->check_button, {true});
  ASSERT_EQ(dialogs_.of("ask").size(), 1u);
  EXPECT_EQ(dialogs_.of("ask")[0].icon, Icon::question);
  EXPECT_EQ(status(), "Выбранные компоненты установлены и проверены");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  EXPECT_TRUE(fs::exists(state("setup-last.json")));
  EXPECT_FALSE(fs::exists(state("setup-pending.json")));

  // 7. The check on the same `Setup` after the apply.
  ASSERT_TRUE(window_->model().setup);
  for (const std::string component : {"shell", "schedule"}) {
    EXPECT_EQ(row(component).status, "up_to_date") << component;
    EXPECT_EQ(row(component).integrity, "verified") << component;
  }
  EXPECT_EQ(cell(0, 2), "2.1.0");
  EXPECT_EQ(cell(0, 3), "Актуально");
  EXPECT_EQ(cell(1, 1), "1.3.0");
  EXPECT_EQ(cell(1, 3), "Актуально");
  EXPECT_EQ(window_->check_button->text().toStdString(), "Проверить снова");
  expect_installed("shell", "2.1.0");
  expect_installed("schedule", "1.3.0");

  // The per-row button installs the offered calendar core on its own.
  press(window_->install_calendar_button, {true});
  EXPECT_EQ(status(), "Компонент установлен: Календарь");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  EXPECT_EQ(cell(2, 3), "Актуально");
  expect_installed("calendar", "1.4.0");

  // New releases of all three; the main button, with nothing to do yet, checks again.
  for (const char* component : {"shell", "schedule", "calendar"}) {
    const std::string version = component == std::string("shell") ? "2.1.1" : "1.4.1";
    portal_.publish(test::release_spec({.component = component, .version = version}));
  }
  press(window_->check_button);
  EXPECT_TRUE(dialogs_.of("ask").empty());
  for (int list_row = 0; list_row < 3; ++list_row) {
    EXPECT_EQ(cell(list_row, 3), "Есть обновление") << "row " << list_row;
  }

  // The apply of those updates dies right after its journal was written.
  const test::Tree before = installed_files();
  ASSERT_EQ(apply_killed_after_the_journal(*window_->model().setup), kExitAfterJournal);
  ASSERT_TRUE(fs::exists(state("setup-pending.json")));

  // No launch of the application while the journal is unfinished.
  press(window_->launch_button);
  EXPECT_EQ(status(), "Обнаружена незавершённая установка. Сначала нажмите «Починить»");
  EXPECT_FALSE(window_->model().destroyed());
  EXPECT_TRUE(dialogs_.of("message").empty());

  // The repair recovers the journal: the installation is the one before the killed apply.
  press(window_->repair_button, {true});
  EXPECT_EQ(status(), "Журнал успешно восстановлен");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  EXPECT_FALSE(fs::exists(state("setup-pending.json")));
  const test::Tree after = installed_files();
  EXPECT_EQ(after, before) << testing::PrintToString(test::differences(before, after));
  expect_installed("shell", "2.1.0");
  expect_installed("schedule", "1.3.0");
  expect_installed("calendar", "1.4.0");

  // The backup: one ZIP with every database byte for byte, each one sound, and its inventory.
  const fs::path archive = dir_ / "out" / "bases.zip";
  fs::create_directories(archive.parent_path());
  dialogs_.saves.assign({archive});
  press(window_->backup_button, {true});
  EXPECT_EQ(status(), "Резервная копия сохранена: " + archive.string() + " (файлов: 3)");
  EXPECT_TRUE(dialogs_.failures().empty()) << dialogs_.failures()[0];
  const std::vector<std::string> databases = {"bases/demo/schedule.sqlite", "calendar/events.db",
                                              "project.sqlite"};
  std::vector<std::string> names;
  nlohmann::json inventory;
  for (const test::ReadEntry& entry : test::read_zip(archive)) {
    names.push_back(entry.name);
    if (entry.name == "Lumaret-backup.json") {
      inventory = nlohmann::json::parse(entry.content);
      continue;
    }
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(sha256(entry.content), sha256(test::read_text(world_.data_dir / entry.name)));
    const fs::path copy = dir_.write("restored/" + entry.name, entry.content);
    EXPECT_EQ(test::integrity(copy), "ok");
  }
  std::vector<std::string> expected = databases;
  expected.push_back("Lumaret-backup.json");
  EXPECT_EQ(names, expected);
  for (const std::string& name : databases) {
    const std::string content = test::read_text(world_.data_dir / name);
    EXPECT_EQ(inventory["files"][name],
              nlohmann::json({{"sha256", sha256(content)}, {"size", content.size()}}))
        << name;
  }

  // The diagnostics report, saved outside both directories, holds no token, key or path.
  const fs::path report = dir_ / "out" / "report.json";
  dialogs_.saves.assign({report});
  press(window_->diagnostics_button, {true});
  EXPECT_EQ(status(), "Локальная диагностика завершена");
  ASSERT_EQ(dialogs_.of("message").size(), 1u);
  EXPECT_EQ(dialogs_.of("message")[0].text,
            "Диагностика сохранена без токенов и персональных путей");
  const std::string text = test::read_text(report);
  EXPECT_EQ(nlohmann::json::parse(text)["schema"], 3);
  const nlohmann::json session = publish::session_document(world_.login, portal_.origin());
  for (const std::string& secret :
       {world_.login.access_token, world_.login.refresh_token,
        session["device_private_key"].get<std::string>(), world_.login.email,
        test::read_text(world_.data_dir / "account" / "portal-state.key"), dir_.path().string(),
        world_.install_dir.string(), world_.data_dir.string()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace lumaret
