#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QEvent>
#include <QFont>
#include <nlohmann/json.hpp>

#include "gui/dialogs.h"
#include "portal/account.h"
#include "setup/row.h"
#include "startup/config.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace lumaret {

class Setup;

// The events a job posts to the window (QCoreApplication::postEvent from the worker thread).
// Each carries its payload; the window takes it over when the event arrives, and Qt frees an
// event (with its payload) that is never delivered.
inline constexpr QEvent::Type kJobDone = static_cast<QEvent::Type>(QEvent::User + 1);
inline constexpr QEvent::Type kJobProgress = static_cast<QEvent::Type>(QEvent::User + 2);

// What a job hands to the window when it ends.
struct JobResult {
  std::shared_ptr<Setup> setup;  // the `Setup` the window should keep, or empty
  std::string message;           // for the status line; the error text when the job failed
  std::string name;              // "check", "apply", ... or "confirm_upgrade"
  AccountSummary account;        // after the job; default when the job did not ask
  Row runtime_row;               // default when not produced
  Row updater_row;               // default when not produced
  nlohmann::json report;         // the diagnostics report (diagnose only); null otherwise
  bool failed = false;           // the job ended with an exception
};

// The updater's only window: the two directories, the component list, the account and status
// lines and the buttons of every command. Every operation runs as a background job on one
// worker thread; at most one job runs at a time and closing waits for it.
//
// Every member is used on the window thread only (the thread of the QApplication). The worker
// reads nothing of the window but the main widget and the trust key text, both fixed after
// construction, and reports back by posted events.
class Window {
 public:
  // The kinds of job, with their result names "check", "apply", "install_missing",
  // "switch_stable", "repair" (or "confirm_upgrade"), "diagnose" and "backup".
  enum class Job { check, apply, install_missing, switch_stable, repair, diagnose, backup };

  // How a control reports a command: a button click, a new selection of the channel box, or
  // any other notification.
  enum class Notification { clicked, selection_changed, other };

  // Control ids.
  static constexpr int kCheck = 101, kLaunch = 102, kDiagnostics = 103, kRepair = 104,
                       kProgramDir = 105, kDataDir = 106, kUpdaterDownload = 107, kChannel = 108,
                       kLink = 110, kBackup = 111, kInstallSchedule = 112, kInstallCalendar = 113;

  // Builds the window and its controls (not yet shown), shows the directories and starts the
  // check job. Throws `Error` "Не удалось открыть окно" or "Не удалось создать элемент
  // интерфейса" when Qt cannot make them. `dialogs` must outlive the window.
  Window(Config config, std::string trust_key, Dialogs& dialogs);
  // Waits for a running job, then destroys the controls.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The message handler of the main widget: resizing, closing, showing and the two job
  // events. True when the event was handled here.
  bool handle(QEvent* event);

  // A command from control `id` (see the ids above); other ids do nothing.
  void command(int id, Notification code);
  // A click on link `index` of the link control: 0 the user agreement, any other the site.
  void link_clicked(int index);

  // Places every control for a client area of `width` by `height`, never smaller than 900 by
  // 480 (a smaller window clips the controls), then the install buttons.
  void resize(int width, int height);
  // The directory lines from `config`.
  void refresh_labels();
  // The list, the main button, the downloads button, the account line and the channel box from
  // `setup`, the two rows and `account`. Not while `busy`.
  void render();
  // Shows each install button over the "Действие" cell of its row when the component can be
  // installed on its own and the cell is fully visible; hides it otherwise.
  void position_install_buttons();
  // Starts a job unless one runs (then nothing happens at all).
  void start(Job kind, bool confirmed, const std::filesystem::path& path, const std::string& text);
  // The backup command: question, save dialog, backup job.
  void backup();

  // The account is confirmed by the portal and may use the testing channel.
  bool testing_access() const;
  // The install condition of one component.
  bool can_install(const std::string& component) const;
  // The rows the list shows: `setup`'s (or three placeholders), the runtime and updater rows.
  std::vector<Row> display_rows() const;
  // The "Состояние" text of a row.
  std::u16string state_text(const Row& row) const;
  // The main button's text for the display rows.
  std::u16string check_button_text() const;
  // True once the window was destroyed (closed, or after a successful launch).
  bool destroyed() const { return destroyed_; }

  // The width of the list's five columns for a list client area `client_width` wide: the
  // "Состояние" column takes the rest, never less than 100.
  static std::array<int, 5> column_widths(int client_width);

  // The controls; the main widget owns them.
  QWidget* window = nullptr;
  QTableWidget* list = nullptr;
  QLabel* status_label = nullptr;
  QLabel* account_label = nullptr;
  QLabel* program_label = nullptr;
  QLabel* data_label = nullptr;
  QPushButton* check_button = nullptr;
  QComboBox* channel_box = nullptr;
  QLabel* link = nullptr;
  QPushButton* updater_download_button = nullptr;
  QPushButton* launch_button = nullptr;
  QPushButton* diagnostics_button = nullptr;
  QPushButton* repair_button = nullptr;
  QPushButton* backup_button = nullptr;
  QPushButton* program_button = nullptr;
  QPushButton* data_button = nullptr;
  QPushButton* install_schedule_button = nullptr;
  QPushButton* install_calendar_button = nullptr;
  QFont font;

  Config config;
  std::string trust_key;
  std::shared_ptr<Setup> setup;  // of the last successful check, or empty
  Row runtime_row;
  Row updater_row;
  AccountSummary account;
  std::thread worker;
  bool busy = false;
  bool close_requested = false;

 private:
  void create_controls();
  template <class Control>
  Control* control(const std::u16string& text, int id);
  void place_install_button(const std::string& component, QPushButton* button);
  int list_client_width() const;
  void fit_columns();
  std::vector<QWidget*> job_controls() const;
  void job_done(std::unique_ptr<JobResult> result);
  void close();
  void destroy();
  void apply_minimum_size();

  void main_button();
  void launch();
  void diagnostics();
  void save_report(const nlohmann::json& report);
  void repair();
  void choose_directory(bool program);
  void channel_changed();
  void install(const std::string& component);
  void message(const std::string& text, Icon icon);
  bool ask(const std::u16string& question, Icon icon);

  Dialogs& dialogs_;
  bool destroyed_ = false;
  bool sized_ = false;  // the frame got its first size
};

}  // namespace lumaret
