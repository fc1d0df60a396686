#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "gui/dialogs.h"
#include "gui/jobs.h"
#include "gui/window_layout.h"
#include "portal/account.h"
#include "setup/row.h"

namespace lumaret {

class Setup;

// The updater's only window as a model without any toolkit: its state, every rule that
// decides what it shows and which controls are usable, what each command does, which job it
// starts and what a job's result changes. A view (Qt on Linux, Win32 on Windows) creates the
// controls, draws `WindowState` when told to, and forwards the user's input and the jobs'
// posted reports; it decides nothing itself. When a view and the model disagree, the model is
// right.

// One directory line: its fixed beginning and the path (or "выберите каталог" when there is no
// directory). A view elides the path in the middle (`elide_middle`) to the label's width and
// shows `tooltip` (the whole path; empty without one) when the pointer rests on it.
struct DirectoryLine {
  std::u16string prefix;  // "Программа: " or "Данные: "
  std::u16string text;    // the path in its native form, or "выберите каталог"
  std::u16string tooltip;
  bool operator==(const DirectoryLine&) const = default;
};

// Everything a view draws. Texts are UTF-16 as shown.
struct WindowState {
  DirectoryLine program_line;
  DirectoryLine data_line;
  bool channel_visible = false;  // the channel box (shown only with testing access)
  int channel_index = 0;         // its selected entry: 0 "stable", 1 "testing"
  // The list's rows, each with the texts of columns 0 to 3 ("Действие" has none).
  std::vector<std::array<std::u16string, 4>> rows;
  std::u16string check_caption = u"Проверить";  // the main button
  bool updater_download_visible = false;
  std::u16string account_line = u"Аккаунт: ещё не проверен";
  std::u16string status_line = u"Подготовка…";
  std::optional<ByteProgress> progress;  // the progress bar; hidden when empty
  bool busy = false;                     // a job runs: the ten job controls are disabled
  // The list row whose "Действие" cell carries each install button ([0] schedule, [1]
  // calendar), or nothing: the button is hidden. Shown only where the view finds the cell
  // fully visible (`install_button_rect`); enabled whenever shown.
  std::array<std::optional<std::size_t>, 2> install_rows;

  // Whether a control can be used now: the ten job controls not while busy, all others always.
  bool enabled(Control control) const;
  // The tip shown over list row `row`: its whole "Состояние" text, which the column may cut;
  // empty (no tip) for a row the list does not have.
  std::u16string row_tip(std::size_t row) const;
};

// The parts of `WindowState` a `WindowView::draw` call brings up to date (a set of these
// flags). `layout`: the layout changed (the list's top, the progress bar), so the view lays
// out its client area again with `Window::layout`.
enum Part : unsigned {
  kDirectoriesPart = 1u << 0,
  kChannelPart = 1u << 1,
  kListPart = 1u << 2,
  kMainButtonPart = 1u << 3,
  kUpdaterDownloadPart = 1u << 4,
  kAccountPart = 1u << 5,
  kStatusPart = 1u << 6,
  kProgressPart = 1u << 7,
  kEnabledPart = 1u << 8,
  kInstallButtonsPart = 1u << 9,
  kLayoutPart = 1u << 10,
};
using Parts = unsigned;
inline constexpr Parts kAllParts = (1u << 11) - 1;

// What the model asks of a view. Window thread only.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // Brings the named parts of the window up to date from `state`. The list is filled anew
  // only for `kListPart`; its scroll position is the view's.
  virtual void draw(const WindowState& state, Parts parts) = 0;
  // Closes the window for good (after a successful launch, or a close that no job holds up);
  // the message loop ends.
  virtual void destroy() = 0;
};

class Window {
 public:
  using Job = JobKind;

  // How a control reports a command: a button click, a new selection of the channel box, or
  // any other notification.
  enum class Notification { clicked, selection_changed, other };

  // Control ids, as commands arrive with them.
  static constexpr int kCheck = kCheckId, kLaunch = kLaunchId, kDiagnostics = kDiagnosticsId,
                       kRepair = kRepairId, kProgramDir = kProgramDirId, kDataDir = kDataDirId,
                       kUpdaterDownload = kUpdaterDownloadId, kChannel = kChannelId,
                       kLink = kLinkId, kBackup = kBackupId, kInstallSchedule = kInstallScheduleId,
                       kInstallCalendar = kInstallCalendarId;

  // The window for `config` with the release trust key text. Calls nothing of `view`,
  // `dialogs` or `poster` yet; all three must outlive the window. The channel is "stable".
  Window(Config config, std::string trust_key, WindowView& view, Dialogs& dialogs,
         JobPoster& poster);
  // Waits for a running job; a result it posts afterwards is the poster's to free.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The view has created its controls (WM_CREATE): shows the directory lines, has the view draw
  // everything, and starts the first check job.
  void created();

  // A command from control `id` (the ids above); other ids do nothing. For the channel box
  // the view reports the selected entry first with `select_channel`.
  void command(int id, Notification code);
  // The channel box now shows entry `index` (0 "stable", 1 "testing"); then the command of a
  // changed selection.
  void select_channel(int index);
  // A click on link `index` of the link control: 0 the user agreement, any other the site.
  void link_clicked(int index);
  // The user asks to close the window: at once when idle (`WindowView::destroy`); during a job
  // the window says it waits and closes when the job has ended.
  void close();

  // A job's result or progress report, as the poster hands it over on the window thread.
  void job_done(std::unique_ptr<JobResult> result);
  void job_progress(std::unique_ptr<JobProgress> progress);

  // Where every control lies in a client area `width` by `height` pixels at `dpi`.
  Layout layout(int width, int height, int dpi = 96) const;
  // What the view draws.
  const WindowState& state() const { return state_; }

  // The directory lines from `config`.
  void refresh_labels();
  // The channel box, the list, the main button, the downloads button, the account line and the
  // install buttons from `setup`, the two rows and `account`, then has the view draw them. Not
  // while `busy`.
  void render();
  // Which list row each install button belongs to: none unless the component can be
  // installed on its own and `setup` has its row.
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

  Config config;
  std::string trust_key;
  std::shared_ptr<Setup> setup;  // of the last successful check, or empty
  Row runtime_row;
  Row updater_row;
  AccountSummary account;
  bool busy = false;
  bool close_requested = false;

 private:
  void draw(Parts parts);
  void set_status(std::u16string text);
  void destroy();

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

  WindowView& view_;
  Dialogs& dialogs_;
  JobRunner worker_;
  WindowState state_;
  bool destroyed_ = false;
};

}  // namespace lumaret
