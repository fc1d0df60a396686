// The Win32 view of the window: the real window under the system's controls, driven through its
// own messages, on the demo world against the development portal. What the window shows and
// does is the model's (tests/gui/window_model_test.cpp); these tests check that the view draws
// exactly that, places its controls where the model's layout says, forwards input, keeps a
// second command out while a job runs and frees the jobs' reports.

#include "gui/win32/win32_driver.h"

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "demo/demo_world.h"
#include "demo/window_picture.h"
#include "gui/demo_fixture.h"
#include "gui/gui_support.h"
#include "gui/shown_text.h"
#include "gui/window_layout.h"
#include "setup/setup.h"
#include "support/portal/portal_fixture.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::ScriptedDialogs;

constexpr std::array<Control, kControlCount> kAllControls = {Control::program_label,
                                                             Control::data_label,
                                                             Control::program_button,
                                                             Control::data_button,
                                                             Control::channel_box,
                                                             Control::list,
                                                             Control::install_schedule_button,
                                                             Control::install_calendar_button,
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

constexpr std::array<Control, 10> kButtons = {
    Control::program_button,          Control::data_button,        Control::install_schedule_button,
    Control::install_calendar_button, Control::check_button,       Control::launch_button,
    Control::repair_button,           Control::diagnostics_button, Control::backup_button,
    Control::updater_download_button};

std::string control_name(Control control) {
  return "control " + std::to_string(static_cast<int>(control));
}

std::string window_class(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return test::utf8(std::u16string(reinterpret_cast<const char16_t*>(name)));
}

class Win32ViewTest : public test::DemoWorldTest {
 protected:
  Win32ViewTest() { window_ = std::make_unique<test::Win32Driver>(config_, dialogs_); }

  // Resizes the frame so that its client area is `width` by `height` pixels.
  void resize_client(int width, int height) {
    RECT frame{0, 0, width, height};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0,
                             static_cast<UINT>(window_->view().native().dpi()));
    SetWindowPos(window_->view().window(), nullptr, 0, 0, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    window_->pump();
  }

  RECT client() const { return window_->view().native().client(); }

  std::unique_ptr<test::Win32Driver> window_;
};

// Whether a colour is far from `background`: the ink of a caption, a frame or a list.
bool stands_out(COLORREF colour, COLORREF background) {
  const auto distance = [](int a, int b) { return a > b ? a - b : b - a; };
  return distance(GetRValue(colour), GetRValue(background)) +
             distance(GetGValue(colour), GetGValue(background)) +
             distance(GetBValue(colour), GetBValue(background)) >
         96;
}

// What the window's own picture shows after a change of its size: every pixel outside the shown
// controls is the window's background (nothing is left where a control was), and every shown
// button, the status line and the account line have ink inside their rectangles (they are drawn
// at their new places, not blank).
void expect_drawn_in_place(test::Win32Driver& window, const std::string& name) {
  RedrawWindow(window.view().window(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  window.pump();
  const std::optional<demo::Picture> picture = demo::take_picture(window.view().window());
  ASSERT_TRUE(picture) << name;
  const fs::path shots = fs::path(LUMARET_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  demo::save_picture(*picture, shots / ("win32-" + name + ".png"));
  std::vector<std::pair<Control, Rect>> shown;
  for (const Control control : kAllControls) {
    if (window.visible(control)) shown.emplace_back(control, window.rect(control));
  }
  const COLORREF background = GetSysColor(COLOR_BTNFACE);
  int stray = 0;
  std::string first;
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const bool covered = std::any_of(shown.begin(), shown.end(), [&](const auto& entry) {
        const Rect& r = entry.second;
        return x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
      });
      if (covered || picture->at(x, y) == background) continue;
      if (stray++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  }
  EXPECT_EQ(stray, 0) << name << ": pixels outside every control, the first at " << first;
  for (const auto& [control, rect] : shown) {
    const bool captioned = std::find(kButtons.begin(), kButtons.end(), control) != kButtons.end() ||
                           control == Control::status_label || control == Control::account_label;
    if (!captioned) continue;
    int ink = 0;
    for (int y = rect.y + 3; y < std::min(rect.bottom(), picture->height) - 3; ++y) {
      for (int x = rect.x + 3; x < std::min(rect.right(), picture->width) - 3; ++x) {
        if (stands_out(picture->at(x, y), background)) ++ink;
      }
    }
    EXPECT_GT(ink, 20) << name << ": " << control_name(control) << " "
                       << test::utf8(window.view().native().text(control)) << " shows nothing";
  }
}

TEST_F(Win32ViewTest, TheFirstCheckIsDrawnAsTheModelHasIt) {
  const WindowState& state = window_->model().state();
  ASSERT_TRUE(window_->model().setup) << window_->status();
  ASSERT_EQ(window_->rows(), static_cast<int>(state.rows.size()));
  for (int row = 0; row < window_->rows(); ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(window_->cell(row, column), test::utf8(state.rows[row][column]))
          << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(window_->text(Control::check_button), test::utf8(state.check_caption));
  EXPECT_EQ(window_->status(), test::utf8(state.status_line));
  EXPECT_EQ(window_->text(Control::account_label), test::utf8(state.account_line));
  EXPECT_EQ(window_->visible(Control::channel_box), state.channel_visible);
  EXPECT_EQ(window_->visible(Control::updater_download_button), state.updater_download_visible);
  EXPECT_FALSE(window_->visible(Control::progress_bar));
  // The demo offers the calendar core on its own: its button lies over its row's last cell.
  ASSERT_EQ(state.install_rows[1], std::optional<std::size_t>(2));
  EXPECT_FALSE(window_->visible(Control::install_schedule_button));
  ASSERT_TRUE(window_->visible(Control::install_calendar_button));
  const Rect button = window_->rect(Control::install_calendar_button);
  const Rect list = window_->rect(Control::list);
  RECT cell{};
  cell.top = kActionColumn;
  cell.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(window_->control(Control::list), LVM_GETSUBITEMRECT, 2,
                           reinterpret_cast<LPARAM>(&cell)));
  MapWindowPoints(window_->control(Control::list), window_->view().window(),
                  reinterpret_cast<POINT*>(&cell), 2);
  EXPECT_EQ(button, (Rect{cell.left + 5, cell.top + 1, cell.right - cell.left - 10,
                          cell.bottom - cell.top - 2}));
  EXPECT_GT(button.x, list.x);
  EXPECT_LT(button.right(), list.right());
}

TEST_F(Win32ViewTest, ControlsHaveTheirClassesIdsAndTexts) {
  const HWND window = window_->view().window();
  EXPECT_EQ(window_class(window), "LumaretUpdaterCppWindow");
  wchar_t caption[128] = {};
  GetWindowTextW(window, caption, 128);
  EXPECT_EQ(test::utf8(reinterpret_cast<const char16_t*>(caption)), test::utf8(title()));
  const std::vector<std::pair<Control, std::string>> classes = {
      {Control::program_label, "Static"},
      {Control::channel_box, "ComboBox"},
      {Control::list, "SysListView32"},
      {Control::check_button, "Button"},
      {Control::progress_bar, "msctls_progress32"},
      {Control::link, "SysLink"}};
  for (const auto& [control, expected] : classes) {
    EXPECT_EQ(window_class(window_->control(control)), expected) << control_name(control);
  }
  for (const Control control : kAllControls) {
    EXPECT_EQ(GetDlgCtrlID(window_->control(control)), control_id(control))
        << control_name(control);
    EXPECT_EQ(GetParent(window_->control(control)), window) << control_name(control);
  }
  for (const Control control :
       {Control::program_button, Control::data_button, Control::launch_button,
        Control::repair_button, Control::diagnostics_button, Control::backup_button,
        Control::install_calendar_button, Control::updater_download_button}) {
    EXPECT_EQ(window_->text(control), test::utf8(control_text(control))) << control_name(control);
  }
  const HWND header =
      reinterpret_cast<HWND>(SendMessageW(window_->control(Control::list), LVM_GETHEADER, 0, 0));
  EXPECT_TRUE(GetWindowLongPtrW(header, GWL_STYLE) & HDS_NOSIZING);
  const HWND channels = window_->control(Control::channel_box);
  ASSERT_EQ(SendMessageW(channels, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(channels, CB_GETCURSEL, 0, 0), 0);
}

TEST_F(Win32ViewTest, ControlsLieWhereTheModelsLayoutPutsThem) {
  struct Size {
    int width, height;
  };
  const int dpi = window_->view().native().dpi();
  // A large client area, and one asked below the frame's smallest size (940 by 560), which the
  // frame does not go below.
  for (const Size size :
       {Size{scale(1200, dpi), scale(800, dpi)}, Size{scale(700, dpi), scale(400, dpi)}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    resize_client(size.width, size.height);
    RECT frame{};
    GetWindowRect(window_->view().window(), &frame);
    EXPECT_GE(frame.right - frame.left, scale(kMinimumFrameWidth, dpi));
    EXPECT_GE(frame.bottom - frame.top, scale(kMinimumFrameHeight, dpi));
    const RECT area = client();
    if (size.width >= scale(kMinimumFrameWidth, dpi)) {
      EXPECT_EQ(area.right, size.width);
      EXPECT_EQ(area.bottom, size.height);
    }
    const Layout layout = window_->model().layout(area.right, area.bottom, dpi);
    for (const Control control : kAllControls) {
      if (control == Control::progress_bar || control == Control::install_schedule_button ||
          control == Control::install_calendar_button) {
        continue;  // placed only while shown, over their rows
      }
      const Rect placed = window_->rect(control);
      const Rect expected = layout[control];
      EXPECT_EQ(placed.x, expected.x) << control_name(control);
      EXPECT_EQ(placed.y, expected.y) << control_name(control);
      EXPECT_EQ(placed.width, expected.width) << control_name(control);
      // A closed combo box is as high as its face; its height in the layout is the drop-down's.
      if (control != Control::channel_box) {
        EXPECT_EQ(placed.height, expected.height) << control_name(control);
      }
    }
    RECT list{};
    GetClientRect(window_->control(Control::list), &list);
    const std::array<int, 5> widths = column_widths(list.right, dpi);
    for (int column = 0; column < 5; ++column) {
      EXPECT_EQ(SendMessageW(window_->control(Control::list), LVM_GETCOLUMNWIDTH, column, 0),
                widths[static_cast<std::size_t>(column)])
          << "column " << column;
    }
  }
}

TEST_F(Win32ViewTest, NoButtonCaptionIsWiderThanItsButton) {
  for (const Control control : kButtons) {
    const HWND button = window_->control(control);
    const std::u16string caption = window_->view().native().text(control);
    RECT face{};
    GetClientRect(button, &face);
    if (face.right == 0) continue;  // never placed yet (an install button not shown)
    const HDC context = GetDC(button);
    const HGDIOBJ previous =
        SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(context, reinterpret_cast<const wchar_t*>(caption.c_str()),
                          static_cast<int>(caption.size()), &size);
    SelectObject(context, previous);
    ReleaseDC(button, context);
    // The push button's frame and focus rectangle take about 6 pixels on each side.
    const int room = face.right - 2 * scale(6, window_->view().native().dpi());
    EXPECT_LE(size.cx, room) << control_name(control) << " " << test::utf8(caption);
  }
}

TEST_F(Win32ViewTest, ARunningJobDisablesItsControlsRefusesASecondCommandAndHoldsTheClose) {
  const HWND window = window_->view().window();
  dialogs_.answers = {true};
  SendMessageW(window_->control(Control::repair_button), BM_CLICK, 0, 0);
  // The repair job runs: its result cannot arrive before messages are handled again.
  ASSERT_TRUE(window_->model().busy);
  EXPECT_EQ(window_->status(), "Выполняется операция…");
  for (const Control control : job_controls()) {
    EXPECT_FALSE(window_->enabled(control)) << control_name(control);
  }
  EXPECT_FALSE(window_->visible(Control::install_calendar_button));
  EXPECT_TRUE(window_->enabled(Control::link));
  EXPECT_TRUE(window_->enabled(Control::updater_download_button));
  EXPECT_TRUE(window_->enabled(Control::list));

  // Commands that reach the window anyway start nothing and ask nothing.
  for (const int id : {kCheckId, kBackupId, kDiagnosticsId, kRepairId, kInstallCalendarId}) {
    window_->command(id);
  }
  EXPECT_EQ(dialogs_.of("ask").size(), 1u);
  EXPECT_TRUE(dialogs_.of("save").empty());

  // Closing waits for the job, then the window closes by itself.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(window_->status(), "Подождите: безопасно завершаем операцию…");
  window_->wait_until([&] { return !IsWindow(window); });
  EXPECT_FALSE(window_->model().busy);
  EXPECT_TRUE(window_->model().destroyed());
}

TEST_F(Win32ViewTest, JobReportsArriveAsWindowMessagesOwnedByTheWindow) {
  // A check on the selected entry (stable again) runs while a report of bytes arrives.
  window_->command(kChannelId, CBN_SELCHANGE);
  ASSERT_TRUE(window_->model().busy);
  auto progress = std::make_unique<JobProgress>();
  progress->bytes = ByteProgress{.done = 250, .total = 1000};
  ASSERT_TRUE(window_->view().post_progress(progress));
  EXPECT_EQ(progress, nullptr);  // the window owns it now
  // The report was queued before the job could end, so it arrives while the job runs.
  window_->wait_until([&] { return window_->visible(Control::progress_bar); });
  EXPECT_TRUE(window_->model().busy);
  EXPECT_EQ(SendMessageW(window_->control(Control::progress_bar), PBM_GETPOS, 0, 0), 250);
  const Layout layout =
      window_->model().layout(client().right, client().bottom, window_->view().native().dpi());
  EXPECT_EQ(window_->rect(Control::progress_bar), layout[Control::progress_bar]);
  EXPECT_EQ(window_->rect(Control::status_label), layout[Control::status_label]);
  window_->wait_idle();
  EXPECT_FALSE(window_->visible(Control::progress_bar));
  EXPECT_EQ(window_->status(), "Проверка версий завершена");

  // Once the window is gone, a report cannot be posted and stays with the job.
  DestroyWindow(window_->view().window());
  auto late = std::make_unique<JobResult>();
  EXPECT_FALSE(window_->view().post_done(late));
  EXPECT_NE(late, nullptr);
}

TEST_F(Win32ViewTest, LinksAndTheDownloadsButtonOpenThePortalsPages) {
  const std::string origin = build_settings().portal_origin;
  window_->press(Control::updater_download_button);
  // The link control reports a click or the Enter key with the link's index.
  const std::pair<UINT, int> notifications[] = {{NM_CLICK, 0}, {NM_RETURN, 1}, {NM_CLICK, 1}};
  for (const auto& [code, index] : notifications) {
    NMLINK link{};
    link.hdr.hwndFrom = window_->control(Control::link);
    link.hdr.idFrom = kLinkId;
    link.hdr.code = code;
    link.item.iLink = index;
    SendMessageW(window_->view().window(), WM_NOTIFY, kLinkId, reinterpret_cast<LPARAM>(&link));
  }
  std::vector<std::string> opened;
  for (const ScriptedDialogs::Shown& shown : dialogs_.of("open")) opened.push_back(shown.text);
  EXPECT_EQ(opened, (std::vector<std::string>{origin + "/downloads", origin + "/terms",
                                              origin + "/", origin + "/"}));
}

TEST_F(Win32ViewTest, SelectingTestingInTheChannelBoxChecksThatChannel) {
  ASSERT_TRUE(window_->visible(Control::channel_box));
  SendMessageW(window_->control(Control::channel_box), CB_SETCURSEL, 1, 0);
  window_->command(kChannelId, CBN_SELCHANGE);
  window_->wait_idle();
  EXPECT_EQ(window_->status(), "Проверка версий завершена");
  EXPECT_EQ(window_->model().config.channel, "testing");
  EXPECT_EQ(window_->cell(0, 2), "2.2.0");
  EXPECT_EQ(window_->cell(1, 2), "1.4.0");
  EXPECT_EQ(window_->text(Control::check_button), "Обновить");
}

TEST_F(Win32ViewTest, EveryControlIsDrawnAtItsNewPlaceAfterEveryChangeOfSize) {
  const HWND window = window_->view().window();
  const int dpi = window_->view().native().dpi();
  expect_drawn_in_place(*window_, "opened");
  resize_client(scale(1200, dpi), scale(800, dpi));
  expect_drawn_in_place(*window_, "grown");
  resize_client(scale(960, dpi), scale(560, dpi));
  expect_drawn_in_place(*window_, "shrunk");
  resize_client(1, 1);
  expect_drawn_in_place(*window_, "dragged-to-1x1");
  ShowWindow(window, SW_MAXIMIZE);
  window_->pump();
  expect_drawn_in_place(*window_, "maximised");
  ShowWindow(window, SW_MINIMIZE);
  window_->pump();
  ShowWindow(window, SW_RESTORE);
  window_->pump();
  expect_drawn_in_place(*window_, "restored");
  // The window moves to a monitor of 144 dpi, and back, with the frames the system suggests.
  for (const UINT new_dpi : {144u, static_cast<UINT>(dpi)}) {
    RECT frame{};
    GetWindowRect(window, &frame);
    RECT suggested{frame.left, frame.top,
                   frame.left + scale(kFrameWidth, static_cast<int>(new_dpi)),
                   frame.top + scale(kFrameHeight, static_cast<int>(new_dpi))};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(new_dpi, new_dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    window_->pump();
    EXPECT_EQ(window_->view().native().dpi(), static_cast<int>(new_dpi));
    expect_drawn_in_place(*window_, "at-" + std::to_string(new_dpi) + "-dpi");
  }
}

TEST_F(Win32ViewTest, TheKeyboardMovesTheFocusInReadingOrderAndPressesButtons) {
  window_->focus_on(Control::program_button);
  // The demo offers the calendar core alone and an updater update, and may use "testing": every
  // control is shown except the schedule core's button, which Tab passes over.
  ASSERT_TRUE(window_->visible(Control::channel_box));
  ASSERT_TRUE(window_->visible(Control::install_calendar_button));
  ASSERT_TRUE(window_->visible(Control::updater_download_button));
  for (const Control expected :
       {Control::data_button, Control::channel_box, Control::install_calendar_button, Control::list,
        Control::launch_button, Control::check_button, Control::backup_button,
        Control::repair_button, Control::diagnostics_button, Control::updater_download_button,
        Control::link}) {
    window_->key(VK_TAB);
    EXPECT_EQ(window_->focus(), std::optional<Control>(expected))
        << "Tab; expected " << control_name(expected);
  }
  // The link control moves through its two links before the focus leaves it, and wraps around.
  for (int tab = 0; tab < 4 && window_->focus() == std::optional<Control>(Control::link); ++tab) {
    window_->key(VK_TAB);
  }
  EXPECT_EQ(window_->focus(), std::optional<Control>(Control::program_button));
  window_->key(VK_TAB, true);
  EXPECT_EQ(window_->focus(), std::optional<Control>(Control::link)) << "Shift+Tab goes back";
  EXPECT_FALSE(SendMessageW(window_->control(Control::link), WM_QUERYUISTATE, 0, 0) &
               UISF_HIDEFOCUS)
      << "the focus is shown once the keyboard moved it";

  // Enter presses the main button where no button has the focus, else the focused button;
  // Space presses the focused button.
  struct Case {
    Control focus;
    WORD key;
    std::string question_start;
  };
  for (const Case& c :
       {Case{Control::list, VK_RETURN, "Закройте Люмарет перед обновлением"},
        Case{Control::channel_box, VK_RETURN, "Закройте Люмарет перед обновлением"},
        Case{Control::repair_button, VK_RETURN, "Закройте Люмарет перед восстановлением"},
        Case{Control::diagnostics_button, VK_SPACE, "Сохранить обезличенный"}}) {
    dialogs_.shown.clear();
    window_->focus_on(c.focus);
    window_->key(c.key);
    const auto asked = dialogs_.of("ask");
    ASSERT_EQ(asked.size(), 1u) << control_name(c.focus) << ": " << c.question_start;
    EXPECT_TRUE(asked[0].text.starts_with(c.question_start)) << asked[0].text;
  }
  EXPECT_FALSE(window_->model().busy) << "every question was answered no";

  // Space on "Починить", answered yes: the repair runs and its button, which had the focus, is
  // disabled; keys start nothing meanwhile, and the focus is back on the button afterwards.
  dialogs_.shown.clear();
  dialogs_.answers = {true};
  window_->focus_on(Control::repair_button);
  window_->key(VK_SPACE);
  ASSERT_TRUE(window_->model().busy);
  EXPECT_EQ(GetFocus(), window_->view().window()) << "the window keeps the keyboard";
  window_->key(VK_RETURN);
  window_->key(VK_SPACE);
  EXPECT_TRUE(window_->model().busy);
  EXPECT_EQ(dialogs_.of("ask").size(), 1u) << "only the repair question";
  window_->wait_idle();
  window_->activate();  // it may have lost that to another window meanwhile
  EXPECT_EQ(window_->focus(), std::optional<Control>(Control::repair_button));
}

TEST_F(Win32ViewTest, RowsAreTallEnoughForTheInstallButtonAndShowTheWholeStateAsTip) {
  const int dpi = window_->view().native().dpi();
  ASSERT_TRUE(window_->visible(Control::install_calendar_button));
  const Rect button = window_->rect(Control::install_calendar_button);
  EXPECT_GE(button.height, scale(kListRowHeight, dpi) - 2);
  // The caption and the button's frame (3 pixels each side) fit its height.
  const HWND handle = window_->control(Control::install_calendar_button);
  const HDC context = GetDC(handle);
  const HGDIOBJ previous =
      SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(context, &metrics);
  SelectObject(context, previous);
  ReleaseDC(handle, context);
  EXPECT_LE(metrics.tmHeight + 2 * scale(3, dpi), button.height);

  // The pointer resting on a row shows the row's whole state as the list's tip; on another row,
  // that row's; below the last row, none.
  const HWND list = window_->control(Control::list);
  const HWND tips = window_->view().native().tooltip();
  ASSERT_NE(tips, nullptr);
  window_->activate();
  const auto rest_on = [&](POINT at) {
    ClientToScreen(list, &at);
    SendMessageW(tips, TTM_POP, 0, 0);
    // The tip comes after the pointer has rested a moment: a bounded wait for it.
    for (int i = 0; i < 200 && !IsWindowVisible(tips); ++i) {
      if (i < 2) window_->point_at(POINT{at.x + i, at.y});  // arrives, then rests
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      window_->pump();
    }
    wchar_t text[1024] = {};
    if (IsWindowVisible(tips)) GetWindowTextW(tips, text, 1024);
    return test::utf8(reinterpret_cast<const char16_t*>(text));
  };
  const auto state_cell = [&](int row) {
    RECT cell{};
    cell.top = kStateColumn;
    cell.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
    return POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  };
  // The shell reads as damaged with a long reason, which its cell cuts.
  Row& shell = window_->model().setup->rows[0];
  shell.status = "damaged";
  shell.stage = "local_integrity";
  shell.detail =
      "Размер файла не совпадает с подписанным манифестом: resources/app/shell-versions/"
      "2.0.0/main.js";
  window_->model().render();
  window_->pump();
  const WindowState& state = window_->model().state();
  EXPECT_EQ(rest_on(state_cell(0)), test::utf8(state.rows[0][kStateColumn]));
  const std::optional<demo::Picture> screen = demo::take_picture(GetDesktopWindow());
  ASSERT_TRUE(screen);
  demo::save_picture(*screen,
                     fs::path(LUMARET_TEST_BINARY_DIR) / "screenshots" / "win32-row-tip.png");
  EXPECT_EQ(rest_on(state_cell(2)), test::utf8(state.rows[2][kStateColumn]));
  const Rect below = window_->view().native().list_client();
  EXPECT_EQ(rest_on(POINT{below.width / 2, below.bottom() - 3}), "") << "no row there";
}

}  // namespace
}  // namespace lumaret
