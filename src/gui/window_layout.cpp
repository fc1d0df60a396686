#include "gui/window_layout.h"

#include <algorithm>

namespace lumaret {

namespace {

// At 96 dpi. The other four columns take 557 pixels (195 + 125 + 125 + 112), so a narrower list
// would otherwise leave this one a negative width.
constexpr int kNarrowestStateColumn = 100;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The first `count` units of `text`, one fewer when that would split a surrogate pair.
std::u16string head(const std::u16string& text, std::size_t count) {
  // When the whole text is kept nothing is cut, so a final high surrogate stays.
  if (count > 0 && count < text.size() && is_high_surrogate(text[count - 1])) --count;
  return text.substr(0, count);
}

// The last `count` units of `text`, one fewer when that would split a surrogate pair.
std::u16string tail(const std::u16string& text, std::size_t count) {
  // `count` must not exceed the text's size, or this unsigned subtraction wraps; `elide_middle`
  // keeps fewer units than the text has.
  std::size_t from = text.size() - count;
  if (count > 0 && from > 0 && is_low_surrogate(text[from])) ++from;
  return text.substr(from);
}

// `text` shortened to `kept` units (about half from each end) around an ellipsis.
std::u16string shortened(const std::u16string& text, std::size_t kept) {
  // An odd unit goes to the front: 5 kept units are 3 from the start and 2 from the end.
  const std::size_t front = (kept + 1) / 2;
  return head(text, front) + u"…" + tail(text, kept - front);
}

}  // namespace

int control_id(Control control) {
  switch (control) {
    case Control::program_button:
      return kProgramDirId;
    case Control::data_button:
      return kDataDirId;
    case Control::channel_box:
      return kChannelId;
    case Control::install_schedule_button:
      return kInstallScheduleId;
    case Control::install_calendar_button:
      return kInstallCalendarId;
    case Control::check_button:
      return kCheckId;
    case Control::launch_button:
      return kLaunchId;
    case Control::repair_button:
      return kRepairId;
    case Control::diagnostics_button:
      return kDiagnosticsId;
    case Control::backup_button:
      return kBackupId;
    case Control::updater_download_button:
      return kUpdaterDownloadId;
    case Control::link:
      return kLinkId;
    // A control added without its own case also lands here and gets id 0.
    default:
      return 0;
  }
}

std::u16string control_text(Control control) {
  switch (control) {
    case Control::program_button:
      return u"Каталог программы…";
    case Control::data_button:
      return u"Каталог данных…";
    case Control::install_schedule_button:
    case Control::install_calendar_button:
      return u"Скачать";
    case Control::check_button:
      return u"Проверить";
    case Control::launch_button:
      return u"Запустить Люмарет";
    case Control::repair_button:
      return u"Починить";
    case Control::diagnostics_button:
      return u"Диагностика…";
    case Control::backup_button:
      return u"Резервная копия…";
    case Control::status_label:
      return u"Подготовка…";
    case Control::account_label:
      return u"Аккаунт: ещё не проверен";
    case Control::updater_download_button:
      return u"Скачать обновлятор с сайта";
    default:
      return u"";
  }
}

const std::array<Control, 10>& job_controls() {
  static constexpr std::array<Control, 10> kControls = {Control::check_button,
                                                        Control::launch_button,
                                                        Control::repair_button,
                                                        Control::diagnostics_button,
                                                        Control::backup_button,
                                                        Control::program_button,
                                                        Control::data_button,
                                                        Control::channel_box,
                                                        Control::install_schedule_button,
                                                        Control::install_calendar_button};
  return kControls;
}

int scale(int value, int dpi) {
  // Widened first, so the product cannot overflow an `int`.
  const long long product = static_cast<long long>(value) * dpi;
  // Division truncates toward zero, so the half takes the product's sign: at 144 dpi, 5 becomes
  // 768 / 96 = 8 and -5 becomes -8.
  const long long half = product >= 0 ? 48 : -48;
  return static_cast<int>((product + half) / 96);
}

Rect fit_frame(const Rect& frame, const Rect& work_area) {
  Rect fitted = frame;
  fitted.width = std::min(frame.width, work_area.width);
  fitted.height = std::min(frame.height, work_area.height);
  fitted.x = std::clamp(frame.x, work_area.x, work_area.right() - fitted.width);
  fitted.y = std::clamp(frame.y, work_area.y, work_area.bottom() - fitted.height);
  return fitted;
}

Size minimum_frame(const Rect& work_area, int dpi) {
  return Size{std::min(scale(kMinimumFrameWidth, dpi), work_area.width),
              std::min(scale(kMinimumFrameHeight, dpi), work_area.height)};
}

namespace {

// The bottom buttons from left to right, their widths and the gaps before each (the first: the
// left margin), at 96 dpi; the right margin after the last.
struct BottomButton {
  Control control;
  int width;
  int gap;
};
constexpr std::array<BottomButton, 5> kBottomRow = {
    BottomButton{Control::launch_button, 190, 18}, BottomButton{Control::check_button, 170, 12},
    BottomButton{Control::backup_button, 166, 12}, BottomButton{Control::repair_button, 112, 8},
    BottomButton{Control::diagnostics_button, 160, 8}};
constexpr int kBottomRightMargin = 20;

// The bottom row in a client area `W` wide where its natural layout (two buttons from the left
// edge, three from the right) would overlap: every button narrowed in the same proportion, the
// gaps kept, placed from left to right.
void squeeze_bottom_row(Layout& layout, int W, int y, int height, int dpi) {
  int natural = 0;
  int gaps = scale(kBottomRightMargin, dpi);
  for (const BottomButton& button : kBottomRow) {
    natural += scale(button.width, dpi);
    gaps += scale(button.gap, dpi);
  }
  const int room = W - gaps;
  int x = 0;
  for (const BottomButton& button : kBottomRow) {
    x += scale(button.gap, dpi);
    const int width = scale(button.width, dpi) * room / natural;
    layout[button.control] = Rect{x, y, width, height};
    x += width;
  }
}

}  // namespace

Layout window_layout(int width, int height, bool testing_access, bool progress_shown, int dpi) {
  const auto s = [dpi](int value) { return scale(value, dpi); };
  const int Y = s(testing_access ? 154 : 120);
  const int W = std::max(width, s(kSmallestClientWidth));
  const int H = std::max(height, Y + s(kSmallestListHeight) + s(174));
  // A rectangle whose left and top edges are measured from the right and bottom edges of the
  // client area when `from_right` / `from_bottom` (the distance given at 96 dpi).
  const auto at = [&](int x, bool from_right, int y, bool from_bottom, int w, int h) {
    return Rect{from_right ? W - s(x) : s(x), from_bottom ? H - s(y) : s(y), w, h};
  };
  Layout layout;
  layout[Control::program_label] = at(18, false, 46, false, W - s(338), s(22));
  layout[Control::program_button] = at(305, true, 42, false, s(285), s(30));
  layout[Control::data_label] = at(18, false, 82, false, W - s(338), s(22));
  layout[Control::data_button] = at(305, true, 77, false, s(285), s(30));
  layout[Control::channel_box] = at(18, false, 115, false, s(145), s(kChannelDropDownHeight));
  layout[Control::list] = Rect{s(18), Y, W - s(38), H - s(174) - Y};
  layout[Control::launch_button] = at(18, false, 158, true, s(190), s(36));
  layout[Control::check_button] = at(220, false, 158, true, s(170), s(36));
  layout[Control::backup_button] = at(474, true, 158, true, s(166), s(36));
  layout[Control::repair_button] = at(300, true, 158, true, s(112), s(36));
  layout[Control::diagnostics_button] = at(180, true, 158, true, s(160), s(36));
  const Rect& check = layout[Control::check_button];
  if (layout[Control::backup_button].x < check.right() + s(12)) {
    squeeze_bottom_row(layout, W, check.y, check.height, dpi);
  }
  layout[Control::status_label] = at(18, false, 111, true, W - s(38), s(progress_shown ? 22 : 40));
  if (progress_shown) {
    layout[Control::progress_bar] = at(18, false, 87, true, W - s(38), s(14));
  }
  layout[Control::account_label] = at(18, false, 66, true, W - s(38), s(22));
  layout[Control::updater_download_button] = at(18, false, 39, true, s(220), s(25));
  layout[Control::link] = at(440, true, 10, false, s(420), s(25));
  return layout;
}

std::array<int, 5> column_widths(int client_width, int dpi) {
  std::array<int, 5> widths{};
  for (std::size_t column = 0; column < widths.size(); ++column) {
    widths[column] = scale(kCreatedColumnWidths[column], dpi);
  }
  // The rest after the other columns as they are scaled, each rounded on its own: their sum
  // scaled at once may round lower, and the columns would then overflow the list by a pixel.
  const int fixed = widths[0] + widths[1] + widths[2] + widths[kActionColumn];
  // At 96 dpi a list 862 wide gives 305; one 600 wide would leave 43, so it gets 100 and the
  // columns overrun the list.
  widths[kStateColumn] = std::max(client_width - fixed, scale(kNarrowestStateColumn, dpi));
  return widths;
}

std::optional<Rect> install_button_rect(const Rect& cell, int header_bottom, const Rect& client) {
  const bool visible = cell.y >= header_bottom && cell.bottom() <= client.bottom() &&
                       cell.x >= client.x && cell.right() <= client.right() && cell.height > 4;
  if (!visible) return std::nullopt;
  // These insets are device pixels at every dpi: a cell at (700, 50) sized 112 by 20 gives (705,
  // 51) sized 102 by 18.
  return Rect{cell.x + 5, cell.y + 1, cell.width - 10, cell.height - 2};
}

std::u16string elide_middle(const std::u16string& prefix, const std::u16string& text, int max_width,
                            const std::function<int(const std::u16string&)>& width_of) {
  if (width_of(prefix + text) <= max_width) return prefix + text;
  const auto fits = [&](std::size_t kept) {
    return width_of(prefix + shortened(text, kept)) <= max_width;
  };
  // What is kept grows the width: find the most units kept that still fit, one on each side
  // at least.
  if (text.size() < 3 || !fits(2)) return prefix + u"…";
  std::size_t low = 2;
  std::size_t high = text.size() - 1;
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return prefix + shortened(text, low);
}

}  // namespace lumaret
