#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include "core/errors.h"
#include "core/text.h"
#include "gui/display.h"
#include "gui/display_tables.h"
#include "gui/job_events.h"
#include "gui/window.h"
#include "portal/refresh.h"
#include "setup/setup.h"

namespace lumaret {

namespace {

using Progress = std::function<void(const std::string&)>;

// What a job takes along when it starts: copies only, so the window may change meanwhile.
struct Ticket {
  QWidget* target;  // the main widget, which receives the job's events
  std::string trust_key;
  Window::Job kind;
  Config config;
  std::shared_ptr<Setup> setup;
  bool confirmed;
  std::filesystem::path path;
  std::string text;
};

const char* result_name(Window::Job kind) {
  switch (kind) {
    case Window::Job::check:
      return "check";
    case Window::Job::apply:
      return "apply";
    case Window::Job::install_missing:
      return "install_missing";
    case Window::Job::switch_stable:
      return "switch_stable";
    case Window::Job::repair:
      return "repair";
    case Window::Job::diagnose:
      return "diagnose";
    case Window::Job::backup:
      return "backup";
  }
  return "";
}

std::shared_ptr<Setup> new_setup(const Ticket& ticket) {
  return std::make_shared<Setup>(ticket.config, ticket.trust_key);
}

// A session close to expiry is renewed first; a failure of that never stops the job.
void refresh_quietly(const Setup& setup) {
  try {
    refresh_session(setup.data_dir, setup.portal);
  } catch (const std::exception&) {
  }
}

// The runtime and updater rows and the account after a check, then the `Setup` itself.
void hand_over(JobResult& result, const std::shared_ptr<Setup>& setup) {
  result.runtime_row = setup->runtime_status();
  result.updater_row = setup->tool_status();
  result.account = setup->account();
  result.setup = setup;
}

void check_job(const Ticket& ticket, JobResult& result) {
  const auto setup = new_setup(ticket);
  refresh_quietly(*setup);
  setup->check();
  hand_over(result, setup);
  result.message = "Проверка версий завершена";
}

void apply_job(const Ticket& ticket, JobResult& result, const Progress& progress) {
  const std::shared_ptr<Setup> setup = ticket.setup;
  if (!setup) throw Error("Сначала проверьте обновления");
  std::vector<std::string> components;
  for (const Row& row : setup->rows) {
    if (row.actionable && (row.status == "update" ||
                           (ticket.config.mode == "install" && row.status == "available"))) {
      components.push_back(row.component);
    }
  }
  setup->apply(components, false, progress);
  try {
    setup->check();
    hand_over(result, setup);
  } catch (const std::exception&) {
    // the transaction stands; the window keeps what it showed and the user checks again
  }
  result.message = "Выбранные компоненты установлены и проверены";
}

void install_missing_job(const Ticket& ticket, JobResult& result, const Progress& progress) {
  const auto setup = new_setup(ticket);
  refresh_quietly(*setup);
  setup->check();
  setup->install_missing(ticket.text, progress);
  result.message = "Компонент установлен: " + component_name(ticket.text);
  try {
    const auto follow_up = new_setup(ticket);
    follow_up->check();
    hand_over(result, follow_up);
  } catch (const std::exception&) {
    result.message += ". Повторите проверку версий.";
    result.setup.reset();
  }
}

void switch_stable_job(Ticket& ticket, JobResult& result, const Progress& progress) {
  ticket.config.channel = "stable";
  ticket.config.mode = "update";
  ticket.config.switch_stable = true;
  const auto setup = new_setup(ticket);
  setup->check();
  setup->apply(setup->stable_components(), false, progress);
  ticket.config.switch_stable = false;
  const auto follow_up = new_setup(ticket);
  follow_up->check();
  hand_over(result, follow_up);
  result.message = "Переход на stable завершён";
}

void repair_job(Ticket& ticket, JobResult& result, const Progress& progress) {
  ticket.config.mode = "repair";
  const auto setup = new_setup(ticket);
  if (setup->pending()) {
    setup->recover();
    result.message = "Журнал успешно восстановлен";
  } else {
    setup->check();
    const std::vector<std::string> components = setup->repair_components();
    bool upgrade_needed = false;
    for (const Row& row : setup->rows) {
      const bool listed =
          std::find(components.begin(), components.end(), row.component) != components.end();
      upgrade_needed = upgrade_needed || (listed && row.status == "upgrade_required");
    }
    if (upgrade_needed && !ticket.confirmed) {
      result.name = "confirm_upgrade";
      result.message = "Исходная версия недоступна. Разрешить обновление при восстановлении?";
      return;
    }
    setup->apply(components, upgrade_needed, progress);
    result.message = components.empty()
                         ? "Все установленные компоненты проверены; восстановление не требуется"
                         : "Восстановление завершено";
  }
  ticket.config.mode = "update";
  const auto follow_up = new_setup(ticket);
  follow_up->check();
  hand_over(result, follow_up);
}

void diagnose_job(Ticket& ticket, JobResult& result) {
  ticket.config.mode = "diagnostics";
  const auto setup = new_setup(ticket);
  result.report = setup->diagnose(true);
  result.message = "Локальная диагностика завершена";
}

void backup_job(const Ticket& ticket, JobResult& result) {
  const auto setup = new_setup(ticket);
  const std::size_t files = setup->backup_databases(ticket.path);
  result.message = "Резервная копия сохранена: " + path_utf8(ticket.path) +
                   " (файлов: " + std::to_string(files) + ")";
}

void run_steps(Ticket& ticket, JobResult& result, const Progress& progress) {
  switch (ticket.kind) {
    case Window::Job::check:
      return check_job(ticket, result);
    case Window::Job::apply:
      return apply_job(ticket, result, progress);
    case Window::Job::install_missing:
      return install_missing_job(ticket, result, progress);
    case Window::Job::switch_stable:
      return switch_stable_job(ticket, result, progress);
    case Window::Job::repair:
      return repair_job(ticket, result, progress);
    case Window::Job::diagnose:
      return diagnose_job(ticket, result);
    case Window::Job::backup:
      return backup_job(ticket, result);
  }
}

void post_result(QWidget* target, std::unique_ptr<JobResult> result) {
  QCoreApplication::postEvent(target, new JobDoneEvent(std::move(result)));
}

// The worker thread's body: every failure becomes the result, which always reaches the window.
void run_job(Ticket ticket) {
  auto result = std::make_unique<JobResult>();
  result->name = result_name(ticket.kind);
  QWidget* const target = ticket.target;
  const Progress progress = [target](const std::string& line) {
    QCoreApplication::postEvent(target, new JobProgressEvent(line));
  };
  try {
    run_steps(ticket, *result, progress);
  } catch (const std::exception& error) {
    result->failed = true;
    result->message = error.what();
  } catch (...) {
    result->failed = true;
    result->message = "Операция прервана непредвиденной ошибкой";
  }
  post_result(target, std::move(result));
}

}  // namespace

void Window::start(Job kind, bool confirmed, const std::filesystem::path& path,
                   const std::string& text) {
  if (busy) return;
  if (worker.joinable()) worker.join();
  config.channel = testing_access() && channel_box->currentIndex() == 1 ? "testing" : "stable";
  Ticket ticket{window, trust_key, kind, config, setup, confirmed, path, text};
  busy = true;
  for (QWidget* control : job_controls()) control->setEnabled(false);
  position_install_buttons();
  status_label->setText(qs(u"Выполняется операция…"));
  try {
    worker = std::thread(run_job, std::move(ticket));
  } catch (const std::system_error& error) {
    // No thread: the job ends at once as a failed one, through the same result handling.
    auto result = std::make_unique<JobResult>();
    result->name = result_name(kind);
    result->failed = true;
    result->message = error.what();
    post_result(window, std::move(result));
  }
}

void Window::job_done(std::unique_ptr<JobResult> result) {
  if (worker.joinable()) worker.join();
  busy = false;
  for (QWidget* control : job_controls()) control->setEnabled(true);
  status_label->setText(qs(w(result->message)));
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

}  // namespace lumaret
