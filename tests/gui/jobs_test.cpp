// The window's jobs against the development portal and real installations: the check and its
// picture, an update through the main button, installing a missing core, the repair's upgrade
// question, the diagnostics report, the database backup and withdrawn testing access.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <nlohmann/json.hpp>

#include "backup/backup_fixture.h"
#include "core/files.h"
#include "core/text.h"
#include "gui/gui_support.h"
#include "gui/window.h"
#include "setup/catalog_world.h"
#include "setup/journal.h"
#include "setup/setup.h"
#include "support/dev_keys.h"
#include "support/installation_maker.h"
#include "support/portal_fixture.h"
#include "support/release_maker.h"
#include "support/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::Installation;
using test::InstallationSpec;
using test::ScriptedDialogs;

std::string text_of(const QString& text) { return text.toStdString(); }

class JobsTest : public testing::Test {
 protected:
  // The window on an installation, shown, after its first check.
  std::unique_ptr<Window> open(const Installation& installation,
                               const std::string& mode = "update") {
    auto window = std::make_unique<Window>(installation.config(mode),
                                           test::dev_release_public_text(), dialogs_);
    window->window->show();
    test::wait_idle(*window);
    test::settle();
    return window;
  }

  // An installable package of a newer (or other) version.
  void publish_release(const std::string& component, const std::string& version) {
    test::Release release;
    release.component = component;
    release.version = version;
    portal_.publish(test::release_spec(release));
  }

  // Every package of the installation offered again as it is installed.
  void republish_all(const Installation& installation) {
    for (const char* component : {"shell", "schedule", "calendar"}) {
      test::republish(portal_, installation, component);
    }
  }

  std::string cell(const Window& window, int row, int column) const {
    const QTableWidgetItem* item = window.list->item(row, column);
    return item ? text_of(item->text()) : "<no item>";
  }

  // The row's texts of columns 0 to 3.
  std::vector<std::string> line(const Window& window, int row) const {
    std::vector<std::string> texts;
    for (int column = 0; column < 4; ++column) texts.push_back(cell(window, row, column));
    return texts;
  }

  std::string status(const Window& window) const { return text_of(window.status_label->text()); }

  std::vector<std::string> boxes() const {
    std::vector<std::string> texts;
    for (const auto& shown : dialogs_.of("message")) texts.push_back(shown.text);
    return texts;
  }

  test::PortalFixture portal_;
  test::TempDir dir_;
  ScriptedDialogs dialogs_;
};

using Texts = std::vector<std::string>;

TEST_F(JobsTest, ACheckShowsEveryComponentAndIsPhotographed) {
  const Installation installation(dir_.path());
  test::sign_in(portal_, installation.data_dir);
  test::publish_new(portal_, "shell", "shell-payload", "2.0.1");
  test::republish(portal_, installation, "schedule");
  test::republish(portal_, installation, "calendar");

  const auto window = open(installation);
  ASSERT_TRUE(window->setup) << status(*window);
  EXPECT_EQ(status(*window), "Проверка версий завершена");
  EXPECT_TRUE(boxes().empty());
  ASSERT_EQ(window->list->rowCount(), 5);
  EXPECT_EQ(line(*window, 0), (Texts{"Оболочка", "2.0.0", "2.0.1", "Есть обновление"}));
  EXPECT_EQ(line(*window, 1), (Texts{"Расписание", "1.2.3", "1.2.3", "Актуально"}));
  EXPECT_EQ(line(*window, 2), (Texts{"Календарь", "1.2.3", "1.2.3", "Актуально"}));
  EXPECT_EQ(cell(*window, 3, 0), "Electron");
  EXPECT_EQ(cell(*window, 4, 0), "Модуль обновлений");
  EXPECT_EQ(cell(*window, 4, 1), "0.5.16");
  EXPECT_EQ(text_of(window->check_button->text()), "Обновить");
  EXPECT_EQ(text_of(window->account_label->text()), "Аккаунт: user@example.test");
  EXPECT_FALSE(window->channel_box->isVisible()) << "no testing access";

  const fs::path shots = fs::path(LUMARET_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const QPixmap picture = window->window->grab();
  EXPECT_EQ(picture.size(), window->window->size());
  EXPECT_TRUE(picture.save(QString::fromStdString((shots / "window.png").string()), "PNG"));
}

TEST_F(JobsTest, TheMainButtonUpdatesAfterTheQuestion) {
  const Installation installation(dir_.path());
  test::sign_in(portal_, installation.data_dir);
  publish_release("shell", "2.0.1");
  test::republish(portal_, installation, "schedule");
  test::republish(portal_, installation, "calendar");
  const auto window = open(installation);
  ASSERT_EQ(text_of(window->check_button->text()), "Обновить") << status(*window);

  dialogs_.answers = {true};
  window->check_button->click();
  ASSERT_TRUE(window->busy);
  test::wait_idle(*window);
  EXPECT_EQ(status(*window), "Выбранные компоненты установлены и проверены") << boxes().size();
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(line(*window, 0), (Texts{"Оболочка", "2.0.1", "2.0.1", "Актуально"}));
  EXPECT_EQ(text_of(window->check_button->text()), "Проверить снова");
}

TEST_F(JobsTest, TheMainButtonSwitchesToStableAfterTheWarning) {
  InstallationSpec spec;
  spec.schedule->version = "2.0.0";  // newer than anything stable offers
  const Installation installation(dir_.path(), spec);
  test::sign_in(portal_, installation.data_dir);
  test::republish(portal_, installation, "shell");
  test::republish(portal_, installation, "calendar");
  publish_release("schedule", "1.9.0");
  const auto window = open(installation);
  ASSERT_EQ(text_of(window->check_button->text()), "Перейти на stable") << status(*window);
  EXPECT_EQ(cell(*window, 1, 3), "Доступен переход на stable");

  dialogs_.answers = {true};
  window->check_button->click();
  ASSERT_EQ(dialogs_.of("ask").size(), 1u);
  EXPECT_EQ(dialogs_.of("ask")[0].icon, Icon::warning);
  test::wait_idle(*window);
  EXPECT_EQ(status(*window), "Переход на stable завершён") << Texts(boxes()).size();
  EXPECT_EQ(line(*window, 1), (Texts{"Расписание", "1.9.0", "1.9.0", "Актуально"}));
  EXPECT_FALSE(window->setup->switch_stable) << "the window keeps the follow-up check";
}

TEST_F(JobsTest, AMissingCoreIsInstalledFromItsRow) {
  InstallationSpec spec;
  spec.calendar.reset();
  const Installation installation(dir_.path(), spec);
  test::sign_in(portal_, installation.data_dir);
  test::republish(portal_, installation, "shell");
  test::republish(portal_, installation, "schedule");
  publish_release("calendar", "1.4.0");
  const auto window = open(installation);
  ASSERT_EQ(cell(*window, 2, 3), "Доступен для установки") << status(*window);
  ASSERT_TRUE(window->install_calendar_button->isVisible());
  EXPECT_FALSE(window->install_schedule_button->isVisible());

  dialogs_.answers = {true};
  window->install_calendar_button->click();
  ASSERT_TRUE(window->busy);
  EXPECT_FALSE(window->install_calendar_button->isVisible()) << "hidden while the job runs";
  test::wait_idle(*window);
  test::settle();
  EXPECT_EQ(status(*window), "Компонент установлен: Календарь") << Texts(boxes()).size();
  EXPECT_EQ(line(*window, 2), (Texts{"Календарь", "1.4.0", "1.4.0", "Актуально"}));
  EXPECT_FALSE(window->install_calendar_button->isVisible());
}

TEST_F(JobsTest, ARepairThatNeedsAnUpgradeAsksFirst) {
  const Installation installation(dir_.path());
  test::sign_in(portal_, installation.data_dir);
  test::republish(portal_, installation, "shell");
  test::republish(portal_, installation, "calendar");
  const auto window = open(installation);
  ASSERT_TRUE(window->setup) << status(*window);

  // The installed schedule core breaks, and only a newer one than it is offered.
  installation.change_file("schedule", "halvarde-core.exe");
  publish_release("schedule", "1.2.4");

  dialogs_.answers = {true, false};  // repair: Yes; upgrade: No
  window->repair_button->click();
  test::wait_idle(*window);
  const auto asked = dialogs_.of("ask");
  ASSERT_EQ(asked.size(), 2u) << status(*window);
  EXPECT_EQ(asked[0].icon, Icon::question);
  EXPECT_EQ(asked[1].text, "Исходная версия недоступна. Разрешить обновление при восстановлении?");
  EXPECT_EQ(asked[1].icon, Icon::warning);
  EXPECT_FALSE(window->busy) << "No leaves everything as it was";
  EXPECT_EQ(status(*window), asked[1].text);
  EXPECT_EQ(cell(*window, 1, 1), "1.2.3");

  dialogs_.answers = {true, true};
  window->repair_button->click();
  test::wait_idle(*window);
  ASSERT_EQ(dialogs_.of("ask").size(), 4u);
  EXPECT_EQ(status(*window), "Восстановление завершено") << Texts(boxes()).size();
  EXPECT_TRUE(boxes().empty()) << boxes().front();
  EXPECT_EQ(line(*window, 1), (Texts{"Расписание", "1.2.4", "1.2.4", "Актуально"}));
}

TEST_F(JobsTest, ARepairRecoversAnUnfinishedTransactionBeforeAnythingElse) {
  const Installation installation(dir_.path());
  republish_all(installation);
  const auto window = open(installation);
  const lumaret::Setup setup(installation.config("repair"), test::dev_release_public_text());
  Journal journal;  // a transaction that crashed before it changed anything
  journal.mode = "update";
  journal.id = random_hex(16);
  journal.install_dir = path_utf8(setup.install_dir);
  journal.data_dir = path_utf8(setup.data_dir);
  write_atomic(setup.state("setup-pending.json"), to_json(journal).dump());

  window->launch_button->click();
  EXPECT_EQ(status(*window), "Обнаружена незавершённая установка. Сначала нажмите «Починить»");
  const std::size_t catalog_requests = portal_.request_count();
  dialogs_.answers = {true};
  window->repair_button->click();
  test::wait_idle(*window);
  EXPECT_EQ(status(*window), "Журнал успешно восстановлен") << Texts(boxes()).size();
  EXPECT_FALSE(setup.pending());
  EXPECT_EQ(dialogs_.of("ask").size(), 1u) << "only the repair question";
  ASSERT_TRUE(window->setup) << "the follow-up check";
  EXPECT_EQ(window->setup->mode, "update");
  EXPECT_GT(portal_.request_count(), catalog_requests);
}

TEST_F(JobsTest, TheDiagnosticsReportIsSavedOnlyOutsideBothDirectories) {
  const Installation installation(dir_.path());
  republish_all(installation);
  const auto window = open(installation);

  struct Case {
    std::string label;
    std::optional<fs::path> answer;
    std::vector<std::string> boxes;
  };
  const std::string refused = "Сохраните отчёт вне каталогов программы и данных";
  const std::vector<Case> cases = {
      {"inside the program directory", installation.install_dir / "report.json", {refused}},
      {"inside the data directory", installation.data_dir / "runtime" / "report.json", {refused}},
      {"the data directory itself", installation.data_dir, {refused}},
      {"cancelled", std::nullopt, {}},
      {"next to them",
       dir_ / "report.json",
       {"Диагностика сохранена без токенов и персональных путей"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs_.shown.clear();
    dialogs_.answers = {true};
    dialogs_.saves = {c.answer};
    window->diagnostics_button->click();
    test::wait_idle(*window);
    EXPECT_EQ(status(*window), "Локальная диагностика завершена");
    EXPECT_EQ(dialogs_.of("save").size(), 1u);
    EXPECT_EQ(boxes(), c.boxes);
    if (!c.boxes.empty()) {
      EXPECT_EQ(dialogs_.of("message")[0].icon,
                c.boxes[0] == refused ? Icon::error : Icon::information);
    }
  }
  EXPECT_FALSE(fs::exists(installation.install_dir / "report.json"));
  EXPECT_FALSE(fs::exists(installation.data_dir / "runtime" / "report.json"));
  const std::string report = test::read_text(dir_ / "report.json");
  EXPECT_EQ(report.rfind("{\n  \"", 0), 0u) << "indented by two spaces";
  EXPECT_EQ(nlohmann::json::parse(report).at("schema"), 3);
  EXPECT_EQ(report.find(installation.data_dir.string()), std::string::npos) << "no paths";

  ASSERT_FALSE(dialogs_.save_requests.empty());
  const SaveRequest& request = dialogs_.save_requests.back();
  EXPECT_EQ(request.file_name, u"LumaretUpdater-diagnostics.json");
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].label, u"JSON (*.json)");
  EXPECT_EQ(request.filters[0].pattern, u"*.json");
  EXPECT_EQ(request.filters[1].label, u"Все файлы (*.*)");
  EXPECT_EQ(request.filters[1].pattern, u"*.*");
  EXPECT_TRUE(request.overwrite_prompt);
  EXPECT_EQ(request.default_extension, u"");
}

TEST_F(JobsTest, TheBackupReportsWhatItSaved) {
  const Installation installation(dir_.path());
  republish_all(installation);
  test::make_database(installation.data_dir / "project.sqlite", 3);
  test::make_database(installation.data_dir / "bases" / "calendar.sqlite", 2);
  const auto window = open(installation);

  dialogs_.answers = {false};
  window->backup_button->click();
  EXPECT_TRUE(dialogs_.of("save").empty()) << "No stops before the save dialog";

  const fs::path archive = dir_ / "bases.zip";
  dialogs_.answers = {true};
  dialogs_.saves = {archive};
  window->backup_button->click();
  test::wait_idle(*window);
  std::size_t stored = 0;
  for (const auto& entry : test::read_zip(archive)) stored += entry.name != "Lumaret-backup.json";
  EXPECT_EQ(status(*window), "Резервная копия сохранена: " + archive.string() +
                                 " (файлов: " + std::to_string(stored) + ")");
  EXPECT_GE(stored, 2u);

  const SaveRequest& request = dialogs_.save_requests.back();
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].label, u"ZIP (*.zip)");
  EXPECT_EQ(request.default_extension, u"zip");
  EXPECT_FALSE(request.overwrite_prompt);
  EXPECT_EQ(request.buffer_chars, 32768u);
  const std::string name = test::utf8(request.file_name);
  EXPECT_EQ(name.size(), std::string("Lumaret-bases-20260101-000000.zip").size()) << name;
  EXPECT_EQ(name.rfind("Lumaret-bases-", 0), 0u) << name;
}

TEST_F(JobsTest, WithdrawnTestingAccessChecksAgainOnStable) {
  const Installation installation(dir_.path());
  const publish::Login login = test::sign_in(portal_, installation.data_dir, {"stable", "testing"});
  republish_all(installation);
  for (const char* component : {"shell", "schedule", "calendar"}) {
    test::republish(portal_, installation, component, "testing");
  }
  const auto window = open(installation);
  ASSERT_TRUE(window->testing_access()) << status(*window);
  ASSERT_TRUE(window->channel_box->isVisible());

  window->channel_box->setCurrentIndex(1);
  window->command(Window::kChannel, Window::Notification::selection_changed);
  test::wait_idle(*window);
  ASSERT_TRUE(window->setup);
  EXPECT_EQ(window->setup->channel, "testing");

  portal_.portal().store().update_account([&](publish::Account& account) {
    if (account.email != login.email) return false;
    account.channels = {"stable"};
    return true;
  });
  const std::size_t before = portal_.request_count();
  window->start(Window::Job::check, false, {}, {});
  test::wait_until([&] { return !window->busy && window->setup; });
  EXPECT_EQ(window->setup->channel, "stable") << "the second check ran on stable";
  EXPECT_EQ(window->config.channel, "stable");
  EXPECT_FALSE(window->channel_box->isVisible());
  EXPECT_GT(portal_.request_count(), before);
}

}  // namespace
}  // namespace lumaret
