// The window model's jobs against the development portal and real installations: the check, an
// update through the main button, installing a missing core, the repair's upgrade
// question, the diagnostics report, the database backup and withdrawn testing access.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/backup_fixture.h"
#include "core/files.h"
#include "core/text.h"
#include "gui/gui_support.h"
#include "gui/window.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "setup/state/journal.h"
#include "support/makers/installation_maker.h"
#include "support/makers/release_maker.h"
#include "support/platform/environment.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::Installation;
using test::InstallationSpec;
using test::ModelWindow;
using test::ScriptedDialogs;
using test::utf8;

class JobsTest : public testing::Test {
 protected:
  // The window on an installation after its first check.
  std::unique_ptr<ModelWindow> open(const Installation& installation,
                                    const std::string& mode = "update") {
    auto window = std::make_unique<ModelWindow>(installation.config(mode), dialogs_);
    window->open();
    return window;
  }

  // An installable package of a newer (or other) version.
  void publish_release(const std::string& component, const std::string& version) {
    test::Release release;
    release.component = component;
    release.version = version;
    portal_.publish(test::release_spec(release));
  }

  // The installation signed in, its shell and schedule core offered as installed, and the
  // calendar core 1.4.0 offered for installing.
  void offer_calendar(const Installation& installation) {
    test::sign_in(portal_, installation.data_dir);
    test::republish(portal_, installation, "shell");
    test::republish(portal_, installation, "schedule");
    publish_release("calendar", "1.4.0");
  }

  // Every package of the installation offered again as it is installed.
  void republish_all(const Installation& installation) {
    for (const char* component : {"shell", "schedule", "calendar"}) {
      test::republish(portal_, installation, component);
    }
  }

  static std::string cell(const ModelWindow& window, std::size_t row, std::size_t column) {
    return test::row_texts(window.state(), row).at(column);
  }

  static std::vector<std::string> line(const ModelWindow& window, std::size_t row) {
    return test::row_texts(window.state(), row);
  }

  static std::string status(const ModelWindow& window) { return utf8(window.state().status_line); }

  std::vector<std::string> boxes() const { return dialogs_.boxes(); }

  test::PortalFixture portal_;
  test::TempDir dir_;
  ScriptedDialogs dialogs_;
};

using Texts = std::vector<std::string>;

// Byte reports of a job that moved a bar from its start to its end, each at most its total.
void expect_complete_bar(const std::vector<ByteProgress>& reports) {
  ASSERT_FALSE(reports.empty()) << "the job reported no bytes";
  for (const ByteProgress& report : reports) EXPECT_LE(report.done, report.total);
  EXPECT_EQ(reports.back().done, reports.back().total) << "the last step ended";
}

TEST_F(JobsTest, ACheckShowsEveryComponent) {
  const Installation installation(dir_.path());
  test::sign_in(portal_, installation.data_dir);
  test::publish_new(portal_, "shell", "shell-payload", "2.0.1");
  test::republish(portal_, installation, "schedule");
  test::republish(portal_, installation, "calendar");

  const auto window = open(installation);
  ASSERT_TRUE((*window)->setup) << status(*window);
  EXPECT_EQ(status(*window), "Проверка версий завершена");
  EXPECT_TRUE(boxes().empty());
  ASSERT_EQ(window->state().rows.size(), 5u);
  EXPECT_EQ(line(*window, 0), (Texts{"Оболочка", "2.0.0", "2.0.1", "Есть обновление"}));
  EXPECT_EQ(line(*window, 1), (Texts{"Расписание", "1.2.3", "1.2.3", "Актуально"}));
  EXPECT_EQ(line(*window, 2), (Texts{"Календарь", "1.2.3", "1.2.3", "Актуально"}));
  EXPECT_EQ(cell(*window, 3, 0), "Electron");
  EXPECT_EQ(cell(*window, 4, 0), "Модуль обновлений");
  EXPECT_EQ(cell(*window, 4, 1), "0.5.16");
  EXPECT_EQ(utf8(window->state().check_caption), "Обновить");
  EXPECT_EQ(utf8(window->state().account_line), "Аккаунт: user@example.test");
  EXPECT_FALSE(window->state().channel_visible) << "no testing access";
}

TEST_F(JobsTest, TheMainButtonUpdatesAfterTheQuestion) {
  const Installation installation(dir_.path());
  test::sign_in(portal_, installation.data_dir);
  publish_release("shell", "2.0.1");
  test::republish(portal_, installation, "schedule");
  test::republish(portal_, installation, "calendar");
  const auto window = open(installation);
  ASSERT_EQ(utf8(window->state().check_caption), "Обновить") << status(*window);

  dialogs_.answers = {true};
  (*window)->command(Window::kCheck, Window::Notification::clicked);
  ASSERT_TRUE((*window)->busy);
  window->wait_idle();
  EXPECT_EQ(status(*window), "Выбранные компоненты установлены и проверены") << boxes().size();
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(line(*window, 0), (Texts{"Оболочка", "2.0.1", "2.0.1", "Актуально"}));
  EXPECT_EQ(utf8(window->state().check_caption), "Проверить снова");
  expect_complete_bar(window->poster.delivered_bytes);
  EXPECT_EQ(window->state().progress, std::nullopt) << "no bar once the job has ended";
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
  ASSERT_EQ(utf8(window->state().check_caption), "Перейти на stable") << status(*window);
  EXPECT_EQ(cell(*window, 1, 3), "Доступен переход на stable");

  dialogs_.answers = {true};
  (*window)->command(Window::kCheck, Window::Notification::clicked);
  ASSERT_EQ(dialogs_.of("ask").size(), 1u);
  EXPECT_EQ(dialogs_.of("ask")[0].icon, Icon::warning);
  window->wait_idle();
  EXPECT_EQ(status(*window), "Переход на stable завершён") << Texts(boxes()).size();
  EXPECT_EQ(line(*window, 1), (Texts{"Расписание", "1.9.0", "1.9.0", "Актуально"}));
  EXPECT_FALSE((*window)->setup->switch_stable) << "the window keeps the follow-up check";
}

TEST_F(JobsTest, AMissingCoreIsInstalledFromItsRow) {
  InstallationSpec spec;
  spec.calendar.reset();
  const Installation installation(dir_.path(), spec);
  offer_calendar(installation);
  const auto window = open(installation);
  ASSERT_EQ(cell(*window, 2, 3), "Доступен для установки") << status(*window);
  ASSERT_EQ(window->state().install_rows[1], std::optional<std::size_t>(2));
  EXPECT_EQ(window->state().install_rows[0], std::nullopt);

  dialogs_.answers = {true};
  (*window)->command(Window::kInstallCalendar, Window::Notification::clicked);
  ASSERT_TRUE((*window)->busy);
  EXPECT_EQ(window->state().install_rows[1], std::nullopt) << "hidden while the job runs";
  window->wait_idle();
  EXPECT_EQ(status(*window), "Компонент установлен: Календарь") << Texts(boxes()).size();
  EXPECT_EQ(line(*window, 2), (Texts{"Календарь", "1.4.0", "1.4.0", "Актуально"}));
  EXPECT_EQ(window->state().install_rows[1], std::nullopt);
}

// The temporary directory named by the environment is a file, so the new core's self-test
// cannot make its work directory: the user is told the updater's own message with the
// system's code, never the path.
TEST_F(JobsTest, AFolderThatCannotBeMadeIsShownWithTheSystemCodeAndNoPath) {
  InstallationSpec spec;
  spec.calendar.reset();
  const Installation installation(dir_.path(), spec);
  offer_calendar(installation);
  const auto window = open(installation);
  ASSERT_EQ(cell(*window, 2, 3), "Доступен для установки") << status(*window);

  const fs::path not_a_directory = dir_.write("temp-is-a-file", "");
  const std::string temp = path_utf8(not_a_directory);
  const test::ScopedVariable tmpdir("TMPDIR", temp);
  const test::ScopedVariable tmp("TMP", temp);
  const test::ScopedVariable temp_variable("TEMP", temp);
  dialogs_.answers = {true};
  (*window)->command(Window::kInstallCalendar, Window::Notification::clicked);
  window->wait_idle();
  const std::string shown = status(*window);
  EXPECT_TRUE(shown.starts_with("Не удалось создать каталог (Win32 ")) << shown;
  EXPECT_EQ(shown.find("temp-is-a-file"), std::string::npos) << shown;
  EXPECT_EQ(boxes().back(), shown);
  EXPECT_FALSE(fs::exists(installation.data_dir / "runtime/calendar/current.json"))
      << "nothing was installed";
}

TEST_F(JobsTest, ARepairThatNeedsAnUpgradeAsksFirst) {
  const Installation installation(dir_.path());
  test::sign_in(portal_, installation.data_dir);
  test::republish(portal_, installation, "shell");
  test::republish(portal_, installation, "calendar");
  const auto window = open(installation);
  ASSERT_TRUE((*window)->setup) << status(*window);

  // The installed schedule core breaks, and only a newer one than it is offered.
  installation.change_file("schedule", "halvarde-core.exe");
  publish_release("schedule", "1.2.4");

  dialogs_.answers = {true, false};  // repair: Yes; upgrade: No
  (*window)->command(Window::kRepair, Window::Notification::clicked);
  window->wait_idle();
  const auto asked = dialogs_.of("ask");
  ASSERT_EQ(asked.size(), 2u) << status(*window);
  EXPECT_EQ(asked[0].icon, Icon::question);
  EXPECT_EQ(asked[1].text, "Исходная версия недоступна. Разрешить обновление при восстановлении?");
  EXPECT_EQ(asked[1].icon, Icon::warning);
  EXPECT_FALSE((*window)->busy) << "No leaves everything as it was";
  EXPECT_EQ(status(*window), asked[1].text);
  EXPECT_EQ(cell(*window, 1, 1), "1.2.3");

  dialogs_.answers = {true, true};
  (*window)->command(Window::kRepair, Window::Notification::clicked);
  window->wait_idle();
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
  // and a preparation record that does not read, which the recovery sets aside and names
  const std::string damaged = random_hex(16) + ".json";
  write_atomic(setup.state("transactions/" + damaged), "");

  (*window)->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(status(*window), "Обнаружена незавершённая установка. Сначала нажмите «Починить»");
  const std::size_t catalog_requests = portal_.request_count();
  dialogs_.answers = {true};
  (*window)->command(Window::kRepair, Window::Notification::clicked);
  window->wait_idle();
  EXPECT_TRUE(status(*window).starts_with(
      "Журнал успешно восстановлен. Запись прерванной подготовки повреждена или относится к "
      "другой установке; она отложена: " +
      damaged + ".set-aside-"))
      << status(*window);
  EXPECT_FALSE(setup.pending());
  EXPECT_EQ(dialogs_.of("ask").size(), 1u) << "only the repair question";
  ASSERT_TRUE((*window)->setup) << "the follow-up check";
  EXPECT_EQ((*window)->setup->mode, "update");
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
    (*window)->command(Window::kDiagnostics, Window::Notification::clicked);
    window->wait_idle();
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
  EXPECT_EQ(request.buffer_chars, 32768u) << "a name below a folder beyond MAX_PATH fits";
}

TEST_F(JobsTest, TheBackupReportsWhatItSaved) {
  const Installation installation(dir_.path());
  republish_all(installation);
  test::make_database(installation.data_dir / "project.sqlite", 3);
  test::make_database(installation.data_dir / "bases" / "calendar.sqlite", 2);
  const auto window = open(installation);

  dialogs_.answers = {false};
  (*window)->command(Window::kBackup, Window::Notification::clicked);
  EXPECT_TRUE(dialogs_.of("save").empty()) << "No stops before the save dialog";

  const fs::path archive = dir_ / "bases.zip";
  dialogs_.answers = {true};
  dialogs_.saves = {archive};
  (*window)->command(Window::kBackup, Window::Notification::clicked);
  window->wait_idle();
  std::size_t stored = 0;
  for (const auto& entry : test::read_zip(archive)) stored += entry.name != "Lumaret-backup.json";
  EXPECT_EQ(status(*window), "Резервная копия сохранена: " + archive.string() +
                                 " (файлов: " + std::to_string(stored) + ")");
  EXPECT_GE(stored, 2u);
  expect_complete_bar(window->poster.delivered_bytes);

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
  ASSERT_TRUE((*window)->testing_access()) << status(*window);
  ASSERT_TRUE(window->state().channel_visible);

  (*window)->select_channel(1);
  window->wait_idle();
  ASSERT_TRUE((*window)->setup);
  EXPECT_EQ((*window)->setup->channel, "testing");

  portal_.portal().store().update_account([&](publish::Account& account) {
    if (account.email != login.email) return false;
    account.channels = {"stable"};
    return true;
  });
  const std::size_t before = portal_.request_count();
  (*window)->start(Window::Job::check, false, {}, {});
  window->wait_until([&] { return !(*window)->busy && (*window)->setup; });
  EXPECT_EQ((*window)->setup->channel, "stable") << "the second check ran on stable";
  EXPECT_EQ((*window)->config.channel, "stable");
  EXPECT_FALSE(window->state().channel_visible);
  EXPECT_GT(portal_.request_count(), before);
}

}  // namespace
}  // namespace lumaret
