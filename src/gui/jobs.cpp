#include "gui/jobs.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "gui/display_tables.h"
#include "portal/refresh.h"
#include "setup/setup.h"

namespace lumaret {

namespace {

using Lines = std::function<void(const std::string&)>;

// What a job reports while it runs: its progress lines, and how far the bytes of a download,
// an extraction or a backup have got, at most once per thousandth of their total (a large
// download would otherwise send a report for every block it receives).
struct Reports {
  Lines lines;
  ByteProgressFn bytes;
};

class ByteReports {
 public:
  explicit ByteReports(const std::function<void(JobProgress)>& progress) : progress_(progress) {}

  void operator()(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t step = std::min(done, total) * kSteps / total;
    if (total == last_total_ && step == last_step_) return;
    last_total_ = total;
    last_step_ = step;
    if (progress_) progress_(JobProgress{std::nullopt, ByteProgress{done, total}});
  }

 private:
  static constexpr std::uint64_t kSteps = 1000;
  const std::function<void(JobProgress)>& progress_;
  std::uint64_t last_total_ = 0;
  std::uint64_t last_step_ = 0;
};

std::shared_ptr<Setup> new_setup(const JobTicket& ticket) {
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

// The status line of a finished operation: its own message, then what it set aside and went
// on without. The notices are taken, so a later job on the same `Setup` does not repeat them.
std::string with_notices(Setup& setup, std::string message) {
  for (const std::string& notice : setup.notices) message += ". " + notice;
  setup.notices.clear();
  return message;
}

void check_job(const JobTicket& ticket, JobResult& result) {
  const auto setup = new_setup(ticket);
  refresh_quietly(*setup);
  setup->check();
  hand_over(result, setup);
  result.message = "Проверка версий завершена";
}

void apply_job(const JobTicket& ticket, JobResult& result, const Reports& reports) {
  const std::shared_ptr<Setup> setup = ticket.setup;
  if (!setup) throw Error("Сначала проверьте обновления");
  std::vector<std::string> components;
  for (const Row& row : setup->rows) {
    if (row.actionable && (row.status == "update" ||
                           (ticket.config.mode == "install" && row.status == "available"))) {
      components.push_back(row.component);
    }
  }
  setup->apply(components, false, reports.lines, reports.bytes);
  try {
    setup->check();
    hand_over(result, setup);
  } catch (const std::exception&) {
    // the transaction stands; the window keeps what it showed and the user checks again
  }
  result.message = with_notices(*setup, "Выбранные компоненты установлены и проверены");
}

void install_missing_job(const JobTicket& ticket, JobResult& result, const Reports& reports) {
  const auto setup = new_setup(ticket);
  refresh_quietly(*setup);
  setup->check();
  setup->install_missing(ticket.text, reports.lines, reports.bytes);
  result.message = with_notices(*setup, "Компонент установлен: " + component_name(ticket.text));
  try {
    const auto follow_up = new_setup(ticket);
    follow_up->check();
    hand_over(result, follow_up);
  } catch (const std::exception&) {
    result.message += ". Повторите проверку версий.";
    result.setup.reset();
  }
}

void switch_stable_job(JobTicket& ticket, JobResult& result, const Reports& reports) {
  ticket.config.channel = "stable";
  ticket.config.mode = "update";
  ticket.config.switch_stable = true;
  const auto setup = new_setup(ticket);
  setup->check();
  setup->apply(setup->stable_components(), false, reports.lines, reports.bytes);
  const std::string message = with_notices(*setup, "Переход на stable завершён");
  ticket.config.switch_stable = false;
  const auto follow_up = new_setup(ticket);
  follow_up->check();
  hand_over(result, follow_up);
  result.message = message;
}

void repair_job(JobTicket& ticket, JobResult& result, const Reports& reports) {
  ticket.config.mode = "repair";
  const auto setup = new_setup(ticket);
  if (setup->pending()) {
    setup->recover();
    result.message = with_notices(*setup, "Журнал успешно восстановлен");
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
    setup->apply(components, upgrade_needed, reports.lines, reports.bytes);
    result.message = with_notices(
        *setup, components.empty()
                    ? "Все установленные компоненты проверены; восстановление не требуется"
                    : "Восстановление завершено");
  }
  ticket.config.mode = "update";
  const auto follow_up = new_setup(ticket);
  follow_up->check();
  hand_over(result, follow_up);
}

void diagnose_job(JobTicket& ticket, JobResult& result) {
  ticket.config.mode = "diagnostics";
  const auto setup = new_setup(ticket);
  result.report = setup->diagnose(true);
  result.message = "Локальная диагностика завершена";
}

void backup_job(const JobTicket& ticket, JobResult& result, const Reports& reports) {
  const auto setup = new_setup(ticket);
  const std::size_t files = setup->backup_databases(ticket.path, reports.bytes);
  result.message = "Резервная копия сохранена: " + path_utf8(ticket.path) +
                   " (файлов: " + std::to_string(files) + ")";
}

void run_steps(JobTicket& ticket, JobResult& result, const Reports& reports) {
  switch (ticket.kind) {
    case JobKind::check:
      return check_job(ticket, result);
    case JobKind::apply:
      return apply_job(ticket, result, reports);
    case JobKind::install_missing:
      return install_missing_job(ticket, result, reports);
    case JobKind::switch_stable:
      return switch_stable_job(ticket, result, reports);
    case JobKind::repair:
      return repair_job(ticket, result, reports);
    case JobKind::diagnose:
      return diagnose_job(ticket, result);
    case JobKind::backup:
      return backup_job(ticket, result, reports);
  }
}

// The message of a job that a failure of a library or the system ended.
const char* const kInterrupted = "Операция прервана непредвиденной ошибкой";

std::unique_ptr<JobResult> failed_result(JobKind kind, const std::string& message) {
  auto result = std::make_unique<JobResult>();
  result->name = result_name(kind);
  result->failed = true;
  result->message = message;
  return result;
}

}  // namespace

const char* result_name(JobKind kind) {
  switch (kind) {
    case JobKind::check:
      return "check";
    case JobKind::apply:
      return "apply";
    case JobKind::install_missing:
      return "install_missing";
    case JobKind::switch_stable:
      return "switch_stable";
    case JobKind::repair:
      return "repair";
    case JobKind::diagnose:
      return "diagnose";
    case JobKind::backup:
      return "backup";
  }
  return "";
}

std::unique_ptr<JobResult> run_job(JobTicket ticket,
                                   const std::function<void(JobProgress)>& progress) {
  auto result = std::make_unique<JobResult>();
  result->name = result_name(ticket.kind);
  ByteReports byte_reports(progress);
  const Reports reports{
      [&progress](const std::string& line) {
        if (progress) progress(JobProgress{line, std::nullopt});
      },
      [&byte_reports](std::uint64_t done, std::uint64_t total) { byte_reports(done, total); }};
  try {
    run_steps(ticket, *result, reports);
  } catch (const std::exception& error) {
    result->failed = true;
    result->message = shown_text(error, kInterrupted);
  } catch (...) {
    result->failed = true;
    result->message = kInterrupted;
  }
  return result;
}

JobRunner::JobRunner(JobPoster& poster) : poster_(poster) {}

JobRunner::~JobRunner() { join(); }

void JobRunner::join() {
  if (worker_.joinable()) worker_.join();
}

void JobRunner::start(JobTicket ticket) {
  join();
  JobPoster& poster = poster_;
  const JobKind kind = ticket.kind;
  try {
    worker_ = std::thread([&poster, ticket = std::move(ticket)]() mutable {
      const auto send = [&poster](JobProgress report) {
        auto payload = std::make_unique<JobProgress>(std::move(report));
        poster.post_progress(payload);  // a report that cannot be posted is freed here
      };
      std::unique_ptr<JobResult> result = run_job(std::move(ticket), send);
      poster.post_done(result);
    });
  } catch (const std::system_error& error) {
    // No thread: the job ends at once as a failed one, through the same result handling.
    std::unique_ptr<JobResult> result = failed_result(kind, shown_text(error, kInterrupted));
    poster.post_done(result);
  }
}

}  // namespace lumaret
