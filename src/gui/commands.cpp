#include <cstdio>
#include <exception>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "gui/display.h"
#include "gui/display_tables.h"
#include "gui/window.h"
#include "platform/launch.h"
#include "setup/setup.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

constexpr char16_t kDowngradeQuestion[] =
    u"Перейти на stable с понижением версий? Закройте Люмарет и сделайте резервную копию "
    u"профиля: старая версия может быть несовместима с новыми данными. Программные файлы "
    u"заменяются с журналом восстановления; аккаунт и данные не удаляются.";
constexpr char16_t kUpdateQuestion[] =
    u"Закройте Люмарет перед обновлением. Обновить программные файлы? Данные и аккаунт "
    u"останутся без изменений.";
constexpr char16_t kDiagnosticsQuestion[] =
    u"Сохранить обезличенный отчёт диагностики и проверить доступность пакетов на портале? "
    u"Токены, пароли и пути в отчёт не включаются.";
constexpr char16_t kRepairQuestion[] =
    u"Закройте Люмарет перед восстановлением. Скачать программные файлы заново и восстановить "
    u"их? Данные и аккаунт останутся без изменений.";
constexpr char16_t kBackupQuestion[] =
    u"Закройте Люмарет и все его модули. Сохранить все базы расписания и календаря всех "
    u"аккаунтов выбранного каталога данных в один ZIP? Архив содержит персональные данные, не "
    u"зашифрован и не включает вход в аккаунт: храните его в надёжном месте.";

std::u16string install_question(const std::string& component) {
  return u"Закройте Люмарет. Скачать и установить компонент «" + w(component_name(component)) +
         u"»? Остальные компоненты и данные останутся без изменений.";
}

// The preset name of the backup archive: the local date and time to the second.
std::string backup_name(const QDateTime& now) {
  char name[64];
  std::snprintf(name, sizeof name, "Lumaret-bases-%04u%02u%02u-%02u%02u%02u.zip",
                static_cast<unsigned>(now.date().year()), static_cast<unsigned>(now.date().month()),
                static_cast<unsigned>(now.date().day()), static_cast<unsigned>(now.time().hour()),
                static_cast<unsigned>(now.time().minute()),
                static_cast<unsigned>(now.time().second()));
  return name;
}

std::string portal_address(const std::string& path) {
  return build_settings().portal_origin + path;
}

// A directory as the containment test compares it: absolute and lexically normal.
fs::path comparable(const fs::path& directory) {
  return fs::absolute(directory).lexically_normal();
}

}  // namespace

void Window::command(int id, Notification code) {
  switch (id) {
    case kCheck:
      return main_button();
    case kLaunch:
      return launch();
    case kDiagnostics:
      return diagnostics();
    case kRepair:
      return repair();
    case kProgramDir:
      return choose_directory(true);
    case kDataDir:
      return choose_directory(false);
    case kUpdaterDownload:
      return dialogs_.open_address(portal_address("/downloads"));
    case kChannel:
      if (code == Notification::selection_changed) channel_changed();
      return;
    case kBackup:
      return backup();
    case kInstallSchedule:
    case kInstallCalendar:
      if (busy || code != Notification::clicked) return;
      return install(id == kInstallSchedule ? "schedule" : "calendar");
    default:
      return;
  }
}

void Window::link_clicked(int index) {
  dialogs_.open_address(portal_address(index == 0 ? "/terms" : "/"));
}

void Window::main_button() {
  if (!setup || setup->rows.empty()) return start(Job::check, false, {}, {});
  bool downgrade = false;
  bool work = false;
  for (const Row& row : setup->rows) {
    if (!row.actionable) continue;
    downgrade = downgrade || row.status == "downgrade_available";
    work =
        work || row.status == "update" || (config.mode == "install" && row.status == "available");
  }
  if (downgrade) {
    if (ask(kDowngradeQuestion, Icon::warning)) start(Job::switch_stable, false, {}, {});
  } else if (work) {
    if (ask(kUpdateQuestion, Icon::question)) start(Job::apply, false, {}, {});
  } else {
    start(Job::check, false, {}, {});
  }
}

void Window::launch() {
  try {
    Config copy = config;
    copy.mode = "diagnostics";
    const Setup launch_setup(std::move(copy), trust_key);
    if (launch_setup.pending()) {
      throw Error("Обнаружена незавершённая установка. Сначала нажмите «Починить»");
    }
    const fs::path executable = launch_setup.install_dir / "Lumaret.exe";
    regular(executable);
    if (!platform::launch_detached(executable, launch_setup.install_dir,
                                   build_settings().run_scripts_through_shell)) {
      throw Error("Не удалось запустить Lumaret.exe");
    }
    destroy();
  } catch (const std::exception& error) {
    status_label->setText(qs(w(error.what())));
  }
}

void Window::diagnostics() {
  if (ask(kDiagnosticsQuestion, Icon::question)) start(Job::diagnose, false, {}, {});
}

void Window::save_report(const nlohmann::json& report) {
  SaveRequest request;
  request.filters = {{u"JSON (*.json)", u"*.json"}, {u"Все файлы (*.*)", u"*.*"}};
  request.file_name = u"LumaretUpdater-diagnostics.json";
  request.overwrite_prompt = true;
  request.buffer_chars = 260;
  const auto chosen = dialogs_.save_file(window, request);
  if (!chosen) return;
  try {
    const fs::path target = comparable(*chosen);
    if (within(comparable(config.install_dir), target) ||
        (!config.data_dir.empty() && within(comparable(config.data_dir), target))) {
      throw Error("Сохраните отчёт вне каталогов программы и данных");
    }
    write_atomic(target, report.dump(2, ' ', false));
    message("Диагностика сохранена без токенов и персональных путей", Icon::information);
  } catch (const std::exception& error) {
    message(error.what(), Icon::error);
  }
}

void Window::repair() {
  if (ask(kRepairQuestion, Icon::question)) start(Job::repair, false, {}, {});
}

void Window::choose_directory(bool program) {
  const auto chosen = dialogs_.choose_folder(window, u"Выберите каталог");
  if (!chosen) return;
  (program ? config.install_dir : config.data_dir) = *chosen;
  account = AccountSummary{};
  setup.reset();
  refresh_labels();
  render();
}

void Window::channel_changed() {
  config.channel = testing_access() && channel_box->currentIndex() == 1 ? "testing" : "stable";
  setup.reset();
  start(Job::check, false, {}, {});
}

void Window::backup() {
  if (!ask(kBackupQuestion, Icon::question)) return;
  SaveRequest request;
  request.filters = {{u"ZIP (*.zip)", u"*.zip"}};
  request.file_name = w(backup_name(QDateTime::currentDateTime()));
  request.default_extension = u"zip";
  request.overwrite_prompt = false;  // the backup itself refuses or replaces an existing file
  request.buffer_chars = 32768;
  const auto chosen = dialogs_.save_file(window, request);
  if (chosen) start(Job::backup, false, *chosen, {});
}

void Window::install(const std::string& component) {
  if (!can_install(component)) return;
  if (ask(install_question(component), Icon::question)) {
    start(Job::install_missing, false, {}, component);
  }
}

}  // namespace lumaret
