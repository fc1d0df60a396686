#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lumaret {

// The window's controls, their ids, creation texts, font and pixel layout, without any
// toolkit: both views create, name and place their controls from these. Pure; any thread.

// Every control of the main window, in the order of creation.
enum class Control {
  program_label,
  data_label,
  program_button,
  data_button,
  channel_box,
  list,
  install_schedule_button,
  install_calendar_button,
  check_button,
  launch_button,
  repair_button,
  diagnostics_button,
  backup_button,
  status_label,
  progress_bar,
  account_label,
  updater_download_button,
  link,
};
inline constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::link) + 1;

// Control ids (the command ids of the buttons, the channel box and the link; 0 for the
// static texts, the list and the progress bar).
inline constexpr int kCheckId = 101, kLaunchId = 102, kDiagnosticsId = 103, kRepairId = 104,
                     kProgramDirId = 105, kDataDirId = 106, kUpdaterDownloadId = 107,
                     kChannelId = 108, kLinkId = 110, kBackupId = 111, kInstallScheduleId = 112,
                     kInstallCalendarId = 113;

// The id of `control` (see above).
int control_id(Control control);

// The text a control is created with: the buttons' captions, "Подготовка…" and "Аккаунт: ещё
// не проверен" for the status and account lines; empty for the others (the link's text is
// `link_texts`).
std::u16string control_text(Control control);

// The ten controls a running job disables.
const std::array<Control, 10>& job_controls();

// The controls the focus moves through with Tab (Shift+Tab: backwards), in reading order: the
// directory buttons, the channel box, the install buttons (which lie over the list) and the
// list, the bottom buttons from left to right, the downloads button and the link. A control that
// is hidden or disabled is passed over.
inline constexpr std::array<Control, 13> kTabOrder = {Control::program_button,
                                                      Control::data_button,
                                                      Control::channel_box,
                                                      Control::install_schedule_button,
                                                      Control::install_calendar_button,
                                                      Control::list,
                                                      Control::launch_button,
                                                      Control::check_button,
                                                      Control::backup_button,
                                                      Control::repair_button,
                                                      Control::diagnostics_button,
                                                      Control::updater_download_button,
                                                      Control::link};

// The font of every control: this face, `kFontPixels` pixels high at 96 dpi.
inline constexpr char16_t kFontFace[] = u"Segoe UI";
inline constexpr int kFontPixels = 16;

// The frame's size when it opens, and the smallest the user may drag it to, at 96 dpi (both no
// larger than the monitor's work area: `fit_frame`, `minimum_frame`).
inline constexpr int kFrameWidth = 950, kFrameHeight = 610;
inline constexpr int kMinimumFrameWidth = 940, kMinimumFrameHeight = 560;
// The client area the layout is made for, at 96 dpi: from this size up every control keeps its
// size. Below it (only where the monitor's work area is smaller than the frame) the layout gives
// way down to `kSmallestClientWidth` by the list's smallest height: a smaller one is laid out at
// that size and clipped.
inline constexpr int kMinimumClientWidth = 900, kMinimumClientHeight = 480;
inline constexpr int kSmallestClientWidth = 760;
// The smallest height the list gives way to: its header and one row.
inline constexpr int kSmallestListHeight = 56;
// The height of a list row: a cell's install button, 2 pixels lower than the cell, keeps a
// button's frame around its caption.
inline constexpr int kListRowHeight = 28;

// The entries of the channel box, in order.
inline constexpr std::array<const char16_t*, 2> kChannelEntries = {u"stable", u"testing"};
// The drop-down height of the channel box (its list included), at 96 dpi, which is the
// height its layout gives it; a toolkit that does not size the closed box from its font
// makes it `kChannelClosedHeight` high.
inline constexpr int kChannelDropDownHeight = 240;
inline constexpr int kChannelClosedHeight = 30;

// The link control's two links, shown with `kLinkSeparator` between them: index 0 the user
// agreement ("/terms"), index 1 the site ("/").
inline constexpr std::array<const char16_t*, 2> kLinkTexts = {u"Пользовательское соглашение",
                                                              u"Сайт Люмарет"};
inline constexpr char16_t kLinkSeparator[] = u"  ·  ";

// The list's five columns: their headers and their widths at creation.
inline constexpr std::array<const char16_t*, 5> kColumnHeaders = {
    u"Компонент", u"Установлено", u"Доступно", u"Состояние", u"Действие"};
inline constexpr std::array<int, 5> kCreatedColumnWidths = {195, 125, 125, 280, 112};
inline constexpr int kStateColumn = 3;
inline constexpr int kActionColumn = 4;

// `value` pixels at 96 dpi in pixels at `dpi` (rounded to the nearest).
int scale(int value, int dpi);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }    // the first column past the rectangle
  int bottom() const { return y + height; }  // the first row below the rectangle
  bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Where a frame opens on a monitor whose work area (the screen without its task bars) is
// `work_area`: `frame`, the system's placement of the frame, where it fits; otherwise no larger
// than the work area and moved into it, so that no part of the window is off screen.
Rect fit_frame(const Rect& frame, const Rect& work_area);

// The smallest frame the user may drag the window to on a monitor with work area `work_area` at
// `dpi`: 940 by 560 scaled, but no larger than the work area.
Size minimum_frame(const Rect& work_area, int dpi);

// Where every control lies in the client area.
struct Layout {
  std::array<Rect, kControlCount> rects;
  const Rect& operator[](Control control) const { return rects[static_cast<std::size_t>(control)]; }
  Rect& operator[](Control control) { return rects[static_cast<std::size_t>(control)]; }
};

// The layout of a client area `width` by `height` pixels at `dpi`. The list begins at y 154 with
// `testing_access` (under the shown channel box), else at 120. From 900 by 480 (at 96 dpi) up,
// the list takes what the client area grows by and every other control keeps its size. Below
// that the list gives way first: it gets lower down to `kSmallestListHeight` and narrower (its
// "Состояние" column with it); below 876 pixels the five bottom buttons also get narrower in
// proportion, so that none overlaps another, down to `kSmallestClientWidth`. A smaller client
// area is laid out at the smallest size and clipped. The channel box's height is its drop-down
// height. With
// `progress_shown` the status line keeps one line of 22 pixels and the progress bar lies
// under it (y H − 87, 14 high), above the account line; without, the status line has its 40
// pixels and the bar is not placed. The install buttons are placed by `install_button_rect`.
Layout window_layout(int width, int height, bool testing_access, bool progress_shown, int dpi = 96);

// The widths of the list's five columns for a list client area `client_width` pixels wide at
// `dpi`: 195, 125, 125, the rest (never less than 100) and 112, scaled.
std::array<int, 5> column_widths(int client_width, int dpi = 96);

// Where an install button lies over the "Действие" cell `cell` of its row (all rectangles in
// the list's client coordinates): at (left + 5, top + 1), 10 narrower and 2 lower than the
// cell; or nothing when the cell is not fully visible: above `header_bottom`, beyond the
// client area `client`, or not more than 4 pixels high.
std::optional<Rect> install_button_rect(const Rect& cell, int header_bottom, const Rect& client);

// `prefix` followed by as much of `text` as fits `max_width` (as `width_of` measures a
// whole line): all of it when it fits, else its beginning and its end joined by "…", the
// middle left out (never splitting a surrogate pair), or just the prefix and "…" when even
// one character on each side does not fit.
std::u16string elide_middle(const std::u16string& prefix, const std::u16string& text, int max_width,
                            const std::function<int(const std::u16string&)>& width_of);

}  // namespace lumaret
