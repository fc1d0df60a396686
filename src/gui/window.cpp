#include "gui/window.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "gui/display_tables.h"
#include "gui/shown_text.h"
#include "platform/folders.h"
#include "platform/launch.h"
#include "platform/system.h"
#include "setup/layout.h"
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

constexpr std::array<const char*, 2> kInstallable = {"schedule", "calendar"};

bool granted(const AccountSummary& account) {
  return account.verification == "server_verified" && account.testing_access == "allowed";
}

std::string or_dash(const std::string& text) { return text.empty() ? "—" : text; }

std::u16string path_text(const fs::path& path) { return w(path.string()); }

DirectoryLine directory_line(const std::u16string& prefix, const fs::path& path,
                             const std::u16string& when_empty) {
  if (path.empty()) return {prefix, when_empty, u""};
  return {prefix, path_text(path), path_text(path)};
}

std::u16string install_question(const std::string& component) {
  return u"Закройте Люмарет. Скачать и установить компонент «" + w(component_name(component)) +
         u"»? Остальные компоненты и данные останутся без изменений.";
}

// The preset name of the backup archive: the local date and time to the second.
std::string backup_name(const platform::LocalTime& now) {
  char name[64];
  std::snprintf(name, sizeof name, "Lumaret-bases-%04u%02u%02u-%02u%02u%02u.zip", now.year,
                now.month, now.day, now.hour, now.minute, now.second);
  return name;
}

std::string portal_address(const std::string& path) {
  return build_settings().portal_origin + path;
}

// A directory as the containment test compares it: absolute and lexically normal.
fs::path comparable(const fs::path& directory) {
  return fs::absolute(directory).lexically_normal();
}

// Save dialogs open in the user's documents.
fs::path documents() { return platform::documents_folder().value_or(fs::path()); }

// Whether the actionable rows offer a downgrade, or work for the main button.
struct Offer {
  bool downgrade = false;
  bool work = false;
};

Offer offer_of(const std::vector<Row>& rows, const std::string& mode) {
  Offer offer;
  for (const Row& row : rows) {
    if (!row.actionable) continue;
    offer.downgrade = offer.downgrade || row.status == "downgrade_available";
    offer.work =
        offer.work || row.status == "update" || (mode == "install" && row.status == "available");
  }
  return offer;
}

}  // namespace

bool WindowState::enabled(Control control) const {
  if (!busy) return true;
  const auto& disabled = job_controls();
  return std::find(disabled.begin(), disabled.end(), control) == disabled.end();
}

std::u16string WindowState::row_tip(std::size_t row) const {
  return row < rows.size() ? rows[row][kStateColumn] : std::u16string();
}

Window::Window(Config config, std::string trust_key, WindowView& view, Dialogs& dialogs,
               JobPoster& poster)
    : config(std::move(config)),
      trust_key(std::move(trust_key)),
      view_(view),
      dialogs_(dialogs),
      worker_(poster) {
  this->config.channel = "stable";
}

Window::~Window() { worker_.join(); }

void Window::created() {
  refresh_labels();
  draw(kAllParts);
  start(Job::check, false, {}, {});
}

void Window::draw(Parts parts) {
  if (!destroyed_) view_.draw(state_, parts);
}

void Window::set_status(std::u16string text) {
  state_.status_line = std::move(text);
  draw(kStatusPart);
}

Layout Window::layout(int width, int height, int dpi) const {
  return window_layout(width, height, testing_access(), state_.progress.has_value(), dpi);
}

void Window::refresh_labels() {
  state_.program_line = directory_line(u"Программа: ", config.install_dir, u"");
  state_.data_line = directory_line(u"Данные: ", config.data_dir, u"выберите каталог");
  draw(kDirectoriesPart);
}

bool Window::testing_access() const { return granted(account); }

bool Window::can_install(const std::string& component) const {
  return !busy && setup && config.mode == "update" && setup->channel == config.channel &&
         (config.channel != "testing" || testing_access()) && setup->can_install_missing(component);
}

std::vector<Row> Window::display_rows() const {
  std::vector<Row> rows;
  if (setup) {
    rows = setup->rows;
  } else {
    for (const char* component : {"shell", "schedule", "calendar"}) {
      Row placeholder;
      placeholder.component = component;
      rows.push_back(std::move(placeholder));
    }
  }
  rows.push_back(runtime_row);
  rows.push_back(updater_row);
  return rows;
}

std::u16string Window::state_text(const Row& row) const {
  std::string text = state_name(row.status);
  if (row.reason == "updater_not_published") {
    text = "Не опубликован в этом канале";
  } else if (row.stage == "local_integrity" && !row.detail.empty()) {
    text += " — " + row.detail;
  } else if (!row.reason.empty()) {
    text += " — " + row.reason;
  }
  if (row.component == "electron" && row.status == "present" && row.integrity == "unconfirmed") {
    text = "Установлен; подписанный эталон недоступен";
  }
  if (can_install(row.component)) text = "Доступен для установки";
  return w(or_dash(text));
}

std::u16string Window::check_button_text() const {
  const std::vector<Row> rows = display_rows();
  if (rows.empty()) return u"Проверить снова";
  const Offer offer = offer_of(rows, config.mode);
  if (offer.downgrade) return u"Перейти на stable";
  if (!offer.work) return u"Проверить снова";
  return config.mode == "install" ? u"Установить" : u"Обновить";
}

void Window::render() {
  state_.channel_visible = testing_access();
  if (!state_.channel_visible) {
    config.channel = "stable";
    state_.channel_index = 0;
  }
  state_.rows.clear();
  for (const Row& row : display_rows()) {
    state_.rows.push_back({w(or_dash(component_name(row.component))),
                           w(or_dash(row.installed_version)), w(or_dash(row.available_version)),
                           state_text(row)});
  }
  state_.check_caption = check_button_text();
  state_.updater_download_visible = updater_row.status == "update";
  std::string line = "Аккаунт: " + (account.email.empty() ? "не определён" : account.email);
  if (account.testing_access == "allowed") line += "; тестовый канал разрешён";
  state_.account_line = w(line);
  position_install_buttons();
  draw(kChannelPart | kLayoutPart | kListPart | kMainButtonPart | kUpdaterDownloadPart |
       kAccountPart | kInstallButtonsPart);
}

void Window::position_install_buttons() {
  for (std::size_t i = 0; i < kInstallable.size(); ++i) {
    std::optional<std::size_t>& row = state_.install_rows[i];
    row.reset();
    if (!can_install(kInstallable[i])) continue;
    const auto found = std::find_if(setup->rows.begin(), setup->rows.end(),
                                    [&](const Row& r) { return r.component == kInstallable[i]; });
    if (found != setup->rows.end()) row = static_cast<std::size_t>(found - setup->rows.begin());
  }
  draw(kInstallButtonsPart);
}

void Window::start(Job kind, bool confirmed, const fs::path& path, const std::string& text) {
  if (busy) return;
  worker_.join();
  config.channel = testing_access() && state_.channel_index == 1 ? "testing" : "stable";
  JobTicket ticket{kind, config, trust_key, setup, confirmed, path, text};
  busy = true;
  state_.busy = true;
  state_.progress.reset();
  position_install_buttons();
  state_.status_line = u"Выполняется операция…";
  draw(kEnabledPart | kStatusPart | kProgressPart | kLayoutPart);
  worker_.start(std::move(ticket));
}

void Window::job_progress(std::unique_ptr<JobProgress> progress) {
  if (!progress || !busy) return;
  Parts parts = 0;
  const bool had_bar = state_.progress.has_value();
  if (progress->line) {
    state_.status_line = w(*progress->line);
    state_.progress.reset();
    parts |= kStatusPart;
  }
  if (progress->bytes && progress->bytes->total > 0) {
    state_.progress = progress->bytes;
    state_.progress->done = std::min(state_.progress->done, state_.progress->total);
  }
  if (had_bar != state_.progress.has_value()) parts |= kLayoutPart;
  draw(parts | kProgressPart);
}

void Window::job_done(std::unique_ptr<JobResult> result) {
  if (!result) return;
  worker_.join();
  busy = false;
  state_.busy = false;
  state_.progress.reset();
  state_.status_line = w(result->message);
  draw(kEnabledPart | kStatusPart | kProgressPart | kLayoutPart);
  if (result->setup) {
    setup = result->setup;
    runtime_row = result->runtime_row;
    updater_row = result->updater_row;
    account = result->account;
    if (config.channel == "testing" && !testing_access()) {
      // Testing access was withdrawn: show what came, then check again on "stable".
      render();
      setup.reset();
      start(Job::check, false, {}, {});
      return;
    }
    render();
  } else if (result->name == "install_missing") {
    setup.reset();
    render();
  }
  position_install_buttons();
  if (result->name == "diagnose" && !result->failed) save_report(result->report);
  if (result->name == "confirm_upgrade" && !result->failed &&
      ask(w(result->message), Icon::warning)) {
    start(Job::repair, true, {}, {});
  }
  if (result->failed) message(result->message, Icon::warning);
  if (close_requested && !busy) destroy();
}

void Window::close() {
  if (busy) {
    close_requested = true;
    set_status(u"Подождите: безопасно завершаем операцию…");
    return;
  }
  destroy();
}

void Window::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  view_.destroy();
}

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

void Window::select_channel(int index) {
  if (busy) return;  // the box is disabled while a job runs
  state_.channel_index = index == 1 ? 1 : 0;
  command(kChannel, Notification::selection_changed);
}

void Window::link_clicked(int index) {
  dialogs_.open_address(portal_address(index == 0 ? "/terms" : "/"));
}

void Window::main_button() {
  if (busy) return;
  if (!setup || setup->rows.empty()) return start(Job::check, false, {}, {});
  const Offer offer = offer_of(setup->rows, config.mode);
  if (offer.downgrade) {
    if (ask(kDowngradeQuestion, Icon::warning)) start(Job::switch_stable, false, {}, {});
  } else if (offer.work) {
    if (ask(kUpdateQuestion, Icon::question)) start(Job::apply, false, {}, {});
  } else {
    start(Job::check, false, {}, {});
  }
}

void Window::launch() {
  if (busy) return;
  try {
    Config copy = config;
    copy.mode = "diagnostics";
    const Setup launch_setup(std::move(copy), trust_key);
    if (launch_setup.pending()) {
      throw Error("Обнаружена незавершённая установка. Сначала нажмите «Починить»");
    }
    const fs::path executable = launch_setup.install_dir / "Lumaret.exe";
    regular(executable);
    refuse_unstartable({executable});
    if (!platform::launch_detached(executable, launch_setup.install_dir,
                                   build_settings().run_scripts_through_shell)) {
      throw Error("Не удалось запустить Lumaret.exe");
    }
    destroy();
  } catch (const std::exception& error) {
    set_status(w(shown_text(error, "Не удалось запустить Lumaret.exe")));
  }
}

void Window::diagnostics() {
  if (busy) return;
  if (ask(kDiagnosticsQuestion, Icon::question)) start(Job::diagnose, false, {}, {});
}

void Window::save_report(const nlohmann::json& report) {
  SaveRequest request;
  request.filters = {{u"JSON (*.json)", u"*.json"}, {u"Все файлы (*.*)", u"*.*"}};
  request.file_name = u"LumaretUpdater-diagnostics.json";
  request.overwrite_prompt = true;
  request.start_directory = documents();
  request.buffer_chars = 32768;  // a folder beyond MAX_PATH is a place like any other
  const auto chosen = dialogs_.save_file(request);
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
    message(shown_text(error, "Не удалось сохранить отчёт"), Icon::error);
  }
}

void Window::repair() {
  if (busy) return;
  if (ask(kRepairQuestion, Icon::question)) start(Job::repair, false, {}, {});
}

void Window::choose_directory(bool program) {
  if (busy) return;
  const auto chosen = dialogs_.choose_folder(u"Выберите каталог");
  if (!chosen) return;
  (program ? config.install_dir : config.data_dir) = *chosen;
  account = AccountSummary{};
  setup.reset();
  refresh_labels();
  render();
}

void Window::channel_changed() {
  if (busy) return;
  config.channel = testing_access() && state_.channel_index == 1 ? "testing" : "stable";
  setup.reset();
  start(Job::check, false, {}, {});
}

void Window::backup() {
  if (busy) return;
  if (!ask(kBackupQuestion, Icon::question)) return;
  SaveRequest request;
  request.filters = {{u"ZIP (*.zip)", u"*.zip"}};
  request.file_name = w(backup_name(platform::local_time()));
  request.default_extension = u"zip";
  request.overwrite_prompt = false;  // the backup itself refuses or replaces an existing file
  request.start_directory = documents();
  request.buffer_chars = 32768;
  const auto chosen = dialogs_.save_file(request);
  if (chosen) start(Job::backup, false, *chosen, {});
}

void Window::install(const std::string& component) {
  if (!can_install(component)) return;
  if (ask(install_question(component), Icon::question)) {
    start(Job::install_missing, false, {}, component);
  }
}

void Window::message(const std::string& text, Icon icon) {
  dialogs_.message(title(), w(text), icon);
}

bool Window::ask(const std::u16string& question, Icon icon) {
  return dialogs_.ask(title(), question, icon);
}

}  // namespace lumaret
