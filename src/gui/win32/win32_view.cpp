#include "gui/win32/win32_view.h"

#include <utility>

#include "gui/shown_text.h"

namespace lumaret {
namespace {

constexpr int kPerMille = 1000;

// The controls that `Window::layout` places; the install buttons follow their rows instead.
constexpr std::array<Control, 16> kPlaced = {Control::program_label,
                                             Control::data_label,
                                             Control::program_button,
                                             Control::data_button,
                                             Control::channel_box,
                                             Control::list,
                                             Control::check_button,
                                             Control::launch_button,
                                             Control::repair_button,
                                             Control::diagnostics_button,
                                             Control::backup_button,
                                             Control::status_label,
                                             Control::progress_bar,
                                             Control::account_label,
                                             Control::updater_download_button,
                                             Control::link};

constexpr std::array<Control, 2> kInstallButtons = {Control::install_schedule_button,
                                                    Control::install_calendar_button};

Window::Notification notification(int id, int code) {
  if (id == kChannelId)
    return code == CBN_SELCHANGE ? Window::Notification::selection_changed
                                 : Window::Notification::other;
  return code == BN_CLICKED ? Window::Notification::clicked : Window::Notification::other;
}

int per_mille(const ByteProgress& progress) {
  return static_cast<int>(progress.done * kPerMille / progress.total);
}

}  // namespace

Win32View::Win32View(Config config, std::string trust_key, Dialogs& dialogs)
    : model_(std::move(config), std::move(trust_key), *this, dialogs, *this),
      native_(title(), kFrameWidth, kFrameHeight, input()) {}

Win32View::~Win32View() { native_.destroy(); }

win32::Input Win32View::input() {
  win32::Input input;
  input.created = [this] {
    target_ = native_.window();
    model_.created();
  };
  input.command = [this](int id, int code) { command(id, code); };
  input.link = [this](int index) { model_.link_clicked(index); };
  input.list_scrolled = [this] { draw_install_buttons(model_.state()); };
  input.row_tip = [this](int row) {
    return row < 0 ? std::u16string() : model_.state().row_tip(static_cast<std::size_t>(row));
  };
  input.resized = [this] { lay_out(); };
  input.close = [this] { model_.close(); };
  input.job_done = [this](LPARAM payload) {
    model_.job_done(std::unique_ptr<JobResult>(reinterpret_cast<JobResult*>(payload)));
  };
  input.job_progress = [this](LPARAM payload) {
    model_.job_progress(std::unique_ptr<JobProgress>(reinterpret_cast<JobProgress*>(payload)));
  };
  return input;
}

void Win32View::command(int id, int code) {
  if (id == kChannelId && code == CBN_SELCHANGE) {
    return model_.select_channel(native_.channel_index());
  }
  model_.command(id, notification(id, code));
}

void Win32View::draw(const WindowState& state, Parts parts) {
  if (native_.window() == nullptr) return;
  if (parts & kLayoutPart) lay_out();  // directory lines and install buttons included
  if (parts & kDirectoriesPart) draw_directory_lines(state);
  if (parts & kChannelPart) {
    native_.set_channel_index(state.channel_index);
    native_.set_visible(Control::channel_box, state.channel_visible);
  }
  if (parts & kListPart) {
    native_.set_rows(state.rows);
    // Rows may have brought a scroll bar, which takes room from the "Состояние" column.
    native_.set_column_widths(column_widths(native_.list_client_width(), native_.dpi()));
  }
  if (parts & kMainButtonPart) native_.set_text(Control::check_button, state.check_caption);
  if (parts & kUpdaterDownloadPart) {
    native_.set_visible(Control::updater_download_button, state.updater_download_visible);
  }
  if (parts & kAccountPart) native_.set_text(Control::account_label, state.account_line);
  if (parts & kStatusPart) native_.set_text(Control::status_label, state.status_line);
  if (parts & kProgressPart) draw_progress(state);
  if (parts & kEnabledPart) {
    for (const Control control : job_controls()) {
      native_.set_enabled(control, state.enabled(control));
    }
  }
  if (parts & (kInstallButtonsPart | kListPart)) draw_install_buttons(state);
}

// Every control where the model's layout puts it for the client area, the columns for the
// list's new width, then what depends on the widths: the directory lines and the install
// buttons.
void Win32View::lay_out() {
  const RECT client = native_.client();
  const Layout layout = model_.layout(client.right, client.bottom, native_.dpi());
  std::vector<std::pair<Control, Rect>> placements;
  for (const Control control : kPlaced) {
    if (control == Control::progress_bar && !model_.state().progress) continue;
    placements.emplace_back(control, layout[control]);
  }
  native_.place(placements);
  native_.set_column_widths(column_widths(native_.list_client_width(), native_.dpi()));
  draw_directory_lines(model_.state());
  draw_install_buttons(model_.state());
}

void Win32View::draw_directory_lines(const WindowState& state) {
  const std::pair<Control, const DirectoryLine*> lines[] = {
      {Control::program_label, &state.program_line}, {Control::data_label, &state.data_line}};
  for (const auto& [label, line] : lines) {
    RECT room{};
    GetClientRect(native_.control(label), &room);
    const auto width_of = [&](const std::u16string& text) {
      return native_.text_width(label, text);
    };
    native_.set_text(label, elide_middle(line->prefix, line->text, room.right, width_of));
    native_.set_tooltip(label, line->tooltip);
  }
}

void Win32View::draw_install_buttons(const WindowState& state) {
  for (std::size_t i = 0; i < kInstallButtons.size(); ++i) {
    const Control button = kInstallButtons[i];
    const std::optional<std::size_t> row = state.install_rows[i];
    const std::optional<Rect> cell =
        row ? native_.action_cell(static_cast<int>(*row)) : std::nullopt;
    const std::optional<Rect> place =
        cell ? install_button_rect(*cell, native_.header_bottom(), native_.list_client())
             : std::nullopt;
    if (!place) {
      native_.set_visible(button, false);
      continue;
    }
    native_.show_over_list(button, *place);
    native_.set_enabled(button, state.enabled(button));
  }
}

void Win32View::draw_progress(const WindowState& state) {
  if (state.progress) native_.set_progress(per_mille(*state.progress));
  native_.set_visible(Control::progress_bar, state.progress.has_value());
}

void Win32View::destroy() { native_.destroy(); }

bool Win32View::post_done(std::unique_ptr<JobResult>& result) {
  const HWND target = target_.load();
  if (target == nullptr ||
      !PostMessageW(target, win32::kJobDone, 0, reinterpret_cast<LPARAM>(result.get()))) {
    return false;
  }
  result.release();  // the window owns it now
  return true;
}

bool Win32View::post_progress(std::unique_ptr<JobProgress>& progress) {
  const HWND target = target_.load();
  if (target == nullptr ||
      !PostMessageW(target, win32::kJobProgress, 0, reinterpret_cast<LPARAM>(progress.get()))) {
    return false;
  }
  progress.release();  // the window owns it now
  return true;
}

}  // namespace lumaret
