// The window model without a portal and without any toolkit: its layout, what it shows for
// given rows and account, which controls a running job disables, closing, and the commands
// that need no network.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "core/files.h"
#include "gui/display_tables.h"
#include "gui/gui_support.h"
#include "gui/shown_text.h"
#include "gui/window.h"
#include "gui/window_layout.h"
#include "platform/start_limit.h"
#include "setup/layout.h"
#include "setup/setup.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::ModelWindow;
using test::ScriptedDialogs;
using test::utf8;

class WindowModelTest : public testing::Test {
 protected:
  // A window whose first check has ended. Without directories that check fails at once (no
  // portal is asked); its warning box is forgotten.
  std::unique_ptr<ModelWindow> open_idle(Config config = {}) {
    auto window = std::make_unique<ModelWindow>(std::move(config), dialogs_);
    window->open();
    dialogs_.shown.clear();
    return window;
  }

  // Two empty directories that a `Setup` accepts.
  Config directories() const {
    Config config;
    config.install_dir = dir_ / "program";
    config.data_dir = dir_ / "data";
    fs::create_directories(config.install_dir);
    fs::create_directories(config.data_dir);
    return config;
  }

  // A `Setup` of those directories holding `rows`, as a check would have left it.
  std::shared_ptr<lumaret::Setup> setup_with(std::vector<Row> rows,
                                             const std::string& mode = "update") {
    Config config = directories();
    config.mode = mode;
    auto setup = std::make_shared<lumaret::Setup>(config, test::dev_release_public_text());
    setup->rows = std::move(rows);
    return setup;
  }

  static std::string cell(const ModelWindow& window, std::size_t row, std::size_t column) {
    const auto& rows = window.state().rows;
    return row < rows.size() ? utf8(rows[row][column]) : "<no row>";
  }

  ScriptedDialogs dialogs_;
  test::TempDir dir_;
};

// A row with the given component and status, and whatever else the chained setters add.
struct R {
  R(const std::string& component, const std::string& status) {
    row.component = component;
    row.status = status;
  }
  R& installed(const std::string& v) { return row.installed_version = v, *this; }
  R& integrity(const std::string& v) { return row.integrity = v, *this; }
  R& detail(const std::string& v) { return row.detail = v, *this; }
  R& reason(const std::string& v) { return row.reason = v, *this; }
  R& stage(const std::string& v) { return row.stage = v, *this; }
  R& actionable() { return row.actionable = true, *this; }
  operator Row() const { return row; }
  Row row;
};

// A core that the last check offers for installation alone.
Row installable(const std::string& component) {
  Row row = R(component, "not_installed");
  row.available_version = "1.2.3";
  row.channel = "stable";
  row.signed_manifest = "envelope";
  return row;
}

const char* name_of(Control control) {
  static constexpr const char* kNames[] = {"program_label",
                                           "data_label",
                                           "program_button",
                                           "data_button",
                                           "channel_box",
                                           "list",
                                           "install_schedule_button",
                                           "install_calendar_button",
                                           "check_button",
                                           "launch_button",
                                           "repair_button",
                                           "diagnostics_button",
                                           "backup_button",
                                           "status_label",
                                           "progress_bar",
                                           "account_label",
                                           "updater_download_button",
                                           "link"};
  return kNames[static_cast<std::size_t>(control)];
}

void expect_layout(const Layout& actual, const std::vector<std::pair<Control, Rect>>& expected) {
  for (const auto& [control, rect] : expected) {
    const Rect& got = actual[control];
    EXPECT_EQ(got, rect) << name_of(control) << ": got " << got.x << "," << got.y << " "
                         << got.width << "x" << got.height;
  }
}

const std::vector<std::pair<Control, Rect>> kLayout900x480 = {
    {Control::program_label, {18, 46, 562, 22}},
    {Control::program_button, {595, 42, 285, 30}},
    {Control::data_label, {18, 82, 562, 22}},
    {Control::data_button, {595, 77, 285, 30}},
    {Control::channel_box, {18, 115, 145, 240}},
    {Control::list, {18, 120, 862, 186}},
    {Control::launch_button, {18, 322, 190, 36}},
    {Control::check_button, {220, 322, 170, 36}},
    {Control::backup_button, {426, 322, 166, 36}},
    {Control::repair_button, {600, 322, 112, 36}},
    {Control::diagnostics_button, {720, 322, 160, 36}},
    {Control::status_label, {18, 369, 862, 40}},
    {Control::progress_bar, {0, 0, 0, 0}},
    {Control::account_label, {18, 414, 862, 22}},
    {Control::updater_download_button, {18, 441, 220, 25}},
    {Control::link, {460, 10, 420, 25}}};

TEST(WindowLayout, FollowsTheClientAreaAndGivesWayBelow900By480) {
  expect_layout(window_layout(900, 480, false, false), kLayout900x480);
  {
    SCOPED_TRACE("880 x 400: the list gets lower and narrower, every button keeps its size");
    expect_layout(window_layout(880, 400, false, false),
                  {{Control::program_label, {18, 46, 542, 22}},
                   {Control::list, {18, 120, 842, 106}},
                   {Control::launch_button, {18, 242, 190, 36}},
                   {Control::check_button, {220, 242, 170, 36}},
                   {Control::backup_button, {406, 242, 166, 36}},
                   {Control::diagnostics_button, {700, 242, 160, 36}},
                   {Control::status_label, {18, 289, 842, 40}},
                   {Control::updater_download_button, {18, 361, 220, 25}}});
  }
  {
    SCOPED_TRACE("800 x 350: the bottom buttons narrow in proportion, the gaps kept");
    expect_layout(window_layout(800, 350, false, false),
                  {{Control::list, {18, 120, 762, 56}},
                   {Control::launch_button, {18, 192, 171, 36}},
                   {Control::check_button, {201, 192, 153, 36}},
                   {Control::backup_button, {366, 192, 150, 36}},
                   {Control::repair_button, {524, 192, 101, 36}},
                   {Control::diagnostics_button, {633, 192, 144, 36}}});
  }
  {
    SCOPED_TRACE("1 x 1 is laid out at the smallest size and clipped");
    const Layout smallest =
        window_layout(kSmallestClientWidth, 120 + kSmallestListHeight + 174, false, false);
    const Layout tiny = window_layout(1, 1, false, false);
    EXPECT_EQ(tiny.rects, smallest.rects);
    EXPECT_EQ(tiny[Control::list].height, kSmallestListHeight);
  }
  SCOPED_TRACE("1200 x 700");
  expect_layout(window_layout(1200, 700, false, false),
                {{Control::program_label, {18, 46, 862, 22}},
                 {Control::program_button, {895, 42, 285, 30}},
                 {Control::data_button, {895, 77, 285, 30}},
                 {Control::list, {18, 120, 1162, 406}},
                 {Control::launch_button, {18, 542, 190, 36}},
                 {Control::check_button, {220, 542, 170, 36}},
                 {Control::backup_button, {726, 542, 166, 36}},
                 {Control::repair_button, {900, 542, 112, 36}},
                 {Control::diagnostics_button, {1020, 542, 160, 36}},
                 {Control::status_label, {18, 589, 1162, 40}},
                 {Control::account_label, {18, 634, 1162, 22}},
                 {Control::updater_download_button, {18, 661, 220, 25}},
                 {Control::link, {760, 10, 420, 25}}});
}

TEST(WindowLayout, TestingAccessMovesTheListAndProgressSplitsTheStatusRoom) {
  const Layout testing = window_layout(900, 480, true, false);
  EXPECT_EQ(testing[Control::list], (Rect{18, 154, 862, 152}));
  const Layout busy = window_layout(900, 480, false, true);
  EXPECT_EQ(busy[Control::status_label], (Rect{18, 369, 862, 22}));
  EXPECT_EQ(busy[Control::progress_bar], (Rect{18, 393, 862, 14}));
  EXPECT_LE(busy[Control::status_label].bottom(), busy[Control::progress_bar].y);
  EXPECT_LE(busy[Control::progress_bar].bottom(), busy[Control::account_label].y)
      << "the bar stays above the account line";
}

TEST(WindowLayout, ScalesFrom96Dpi) {
  const Layout doubled = window_layout(1800, 960, false, false, 192);
  EXPECT_EQ(doubled[Control::list], (Rect{36, 240, 1724, 372}));
  EXPECT_EQ(doubled[Control::diagnostics_button], (Rect{1440, 644, 320, 72}));
  const Layout natural = window_layout(1350, 720, false, false, 144);
  EXPECT_EQ(natural[Control::check_button], (Rect{330, 483, 255, 54})) << "900 x 480 at 144 dpi";
  EXPECT_EQ(scale(25, 120), 31) << "rounded to the nearest";
  EXPECT_EQ(scale(3, 144), 5);
}

TEST(WindowLayout, AFrameThatDoesNotFitItsWorkAreaShrinksAndMovesIntoIt) {
  const Rect work{0, 0, 1024, 560};
  struct Case {
    std::string label;
    Rect frame;
    Rect fitted;
  };
  for (const Case& c : {Case{"fits", {26, 26, 950, 500}, {26, 26, 950, 500}},
                        Case{"too high", {26, 26, 950, 610}, {26, 0, 950, 560}},
                        Case{"off to the right", {300, 0, 950, 400}, {74, 0, 950, 400}},
                        Case{"above and left of it", {-40, -10, 600, 400}, {0, 0, 600, 400}},
                        Case{"larger both ways", {5, 5, 1425, 915}, {0, 0, 1024, 560}}}) {
    EXPECT_EQ(fit_frame(c.frame, work), c.fitted) << c.label;
  }
  const Rect second_monitor{1920, 0, 1280, 680};
  EXPECT_EQ(fit_frame({1950, 30, 1425, 915}, second_monitor), second_monitor);
  EXPECT_EQ(minimum_frame(work, 96), (Size{940, 560}));
  EXPECT_EQ(minimum_frame({0, 0, 1280, 660}, 144), (Size{1280, 660})) << "1410 x 840 does not fit";
  EXPECT_EQ(minimum_frame({0, 0, 1920, 1040}, 144), (Size{1410, 840}));
}

// On the screens people have, with a task bar of 40 pixels at 96 dpi and the frame's borders of
// a Windows 10 window, the window opens inside the work area and every control lies inside the
// client area, none over another, each as large as it needs to be usable.
TEST(WindowLayout, EveryControlStaysInsideTheClientAreaOnSmallScreens) {
  struct Screen {
    int width;
    int height;
    int dpi;
  };
  // The bottom buttons and their widths where nothing needs to give way.
  const std::vector<std::pair<Control, int>> kBottom = {{Control::launch_button, 190},
                                                        {Control::check_button, 170},
                                                        {Control::backup_button, 166},
                                                        {Control::repair_button, 112},
                                                        {Control::diagnostics_button, 160}};
  for (const Screen screen : {Screen{1024, 600, 96}, Screen{1280, 720, 144}, Screen{1920, 1080, 96},
                              Screen{1920, 1080, 144}}) {
    const int dpi = screen.dpi;
    const Rect work{0, 0, screen.width, screen.height - scale(40, dpi)};
    const Rect opened{scale(26, dpi), scale(26, dpi), scale(kFrameWidth, dpi),
                      scale(kFrameHeight, dpi)};
    const Rect frame = fit_frame(opened, work);
    const bool fits = opened.right() <= work.right() && opened.bottom() <= work.bottom();
    const Size minimum = minimum_frame(work, dpi);
    const int client_width = frame.width - scale(16, dpi);
    const int client_height = frame.height - scale(39, dpi);
    for (const bool testing : {false, true}) {
      for (const bool progress : {false, true}) {
        SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height) + " at " +
                     std::to_string(dpi) + " dpi, client " + std::to_string(client_width) + "x" +
                     std::to_string(client_height) + (testing ? ", testing" : "") +
                     (progress ? ", progress" : ""));
        EXPECT_TRUE(frame.x >= work.x && frame.y >= work.y && frame.right() <= work.right() &&
                    frame.bottom() <= work.bottom());
        if (fits) {
          EXPECT_EQ(frame, opened) << "a frame that fits opens as the system placed it";
        }
        EXPECT_LE(minimum.width, work.width);
        EXPECT_LE(minimum.height, work.height);
        const Layout layout = window_layout(client_width, client_height, testing, progress, dpi);
        std::vector<std::pair<Control, Rect>> placed;
        for (std::size_t i = 0; i < kControlCount; ++i) {
          const auto control = static_cast<Control>(i);
          if (control == Control::install_schedule_button ||
              control == Control::install_calendar_button ||
              (control == Control::channel_box && !testing) ||
              (control == Control::progress_bar && !progress)) {
            continue;  // over the list's cells, or not shown
          }
          Rect rect = layout[control];
          if (control == Control::channel_box) rect.height = scale(kChannelClosedHeight, dpi);
          EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.right() <= client_width &&
                      rect.bottom() <= client_height && rect.width > 0 && rect.height > 0)
              << name_of(control) << " at " << rect.x << "," << rect.y << " " << rect.width << "x"
              << rect.height;
          for (const auto& [other, other_rect] : placed) {
            const bool apart = rect.right() <= other_rect.x || other_rect.right() <= rect.x ||
                               rect.bottom() <= other_rect.y || other_rect.bottom() <= rect.y;
            EXPECT_TRUE(apart) << name_of(control) << " overlaps " << name_of(other);
          }
          placed.emplace_back(control, rect);
        }
        EXPECT_GE(layout[Control::list].height, scale(kSmallestListHeight, dpi));
        // A bottom button keeps its height and at least four fifths of its width.
        for (const auto& [button, width] : kBottom) {
          EXPECT_EQ(layout[button].height, scale(36, dpi)) << name_of(button);
          EXPECT_GE(layout[button].width * 5, scale(width, dpi) * 4) << name_of(button);
        }
      }
    }
  }
}

TEST(WindowLayout, StateColumnTakesTheRestButNeverLessThan100) {
  struct Case {
    int client;
    int dpi;
    std::array<int, 5> widths;
  };
  for (const Case c :
       {Case{858, 96, {195, 125, 125, 301, 112}}, Case{658, 96, {195, 125, 125, 101, 112}},
        Case{657, 96, {195, 125, 125, 100, 112}}, Case{300, 96, {195, 125, 125, 100, 112}},
        Case{1714, 192, {390, 250, 250, 600, 224}}, Case{900, 192, {390, 250, 250, 200, 224}},
        Case{1357, 144, {293, 188, 188, 520, 168}}}) {
    SCOPED_TRACE(std::to_string(c.client) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(column_widths(c.client, c.dpi), c.widths);
  }
}

TEST(WindowLayout, InstallButtonsOnlyOverFullyVisibleCells) {
  const Rect client{2, 30, 800, 200};  // below a header ending at 30
  struct Case {
    std::string label;
    Rect cell;
    std::optional<Rect> button;
  };
  const std::vector<Case> cases = {
      {"inside", {600, 40, 112, 30}, Rect{605, 41, 102, 28}},
      {"touching every edge", {2, 30, 800, 200}, Rect{7, 31, 790, 198}},
      {"under the header", {600, 29, 112, 30}, std::nullopt},
      {"cut at the bottom", {600, 201, 112, 30}, std::nullopt},
      {"cut on the left", {1, 40, 112, 30}, std::nullopt},
      {"cut on the right", {700, 40, 103, 30}, std::nullopt},
      {"4 pixels high", {600, 40, 112, 4}, std::nullopt},
      {"5 pixels high", {600, 40, 112, 5}, Rect{605, 41, 102, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(install_button_rect(c.cell, 30, client), c.button);
  }
}

TEST(WindowLayout, DirectoryPathsAreElidedInTheMiddle) {
  // One unit of width per UTF-16 unit, so the expected texts are easy to count.
  const auto units = [](const std::u16string& text) { return static_cast<int>(text.size()); };
  struct Case {
    std::u16string text;
    int width;
    std::u16string shown;
  };
  const std::vector<Case> cases = {
      {u"/home/user/program", 40, u"P: /home/user/program"},
      {u"/home/user/program", 21, u"P: /home/user/program"},
      {u"/home/user/program", 20, u"P: /home/us…/program"},
      {u"/home/user/program", 9, u"P: /ho…am"},
      {u"/home/user/program", 6, u"P: /…m"},
      {u"/home/user/program", 5, u"P: …"},
      {u"/a/\U0001F600\U0001F600/b", 10, u"P: /a/…/b"},  // a pair is kept or left out whole
      {u"ab", 4, u"P: …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.text) + " in " + std::to_string(c.width));
    const std::u16string shown = elide_middle(u"P: ", c.text, c.width, units);
    EXPECT_EQ(utf8(shown), utf8(c.shown));
  }
}

TEST_F(WindowModelTest, TestingAccessShowsTheChannelSelectorAndMovesTheList) {
  const auto window = open_idle();
  EXPECT_FALSE(window->state().channel_visible);
  EXPECT_EQ((*window)->layout(900, 480)[Control::list].y, 120);

  (*window)->account.verification = "server_verified";
  (*window)->account.testing_access = "allowed";
  (*window)->render();
  EXPECT_TRUE(window->state().channel_visible);
  EXPECT_EQ((*window)->layout(900, 480)[Control::list].y, 154);
  (*window)->select_channel(1);  // starts a check on testing
  EXPECT_TRUE((*window)->busy);
  EXPECT_EQ((*window)->config.channel, "testing");
  window->wait_idle();

  (*window)->account.testing_access = "unconfirmed";  // confirmed account, but no testing
  (*window)->render();
  EXPECT_FALSE(window->state().channel_visible);
  EXPECT_EQ(window->state().channel_index, 0);
  EXPECT_EQ((*window)->config.channel, "stable");
  EXPECT_EQ((*window)->layout(900, 480)[Control::list].y, 120);
}

TEST_F(WindowModelTest, StateTextsOfRows) {
  const auto window = open_idle();
  struct Case {
    Row row;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R("shell", "up_to_date"), "Актуально"},
      {R("shell", "weird_code"), "weird_code"},
      {R("shell", ""), "—"},
      {R("shell", "damaged").reason("receipt_missing"), "Нужна починка — receipt_missing"},
      {R("calendar", "damaged")
           .detail("SHA-256 файла не совпадает с манифестом")
           .reason("file_hash_mismatch")
           .stage("local_integrity"),
       "Нужна починка — SHA-256 файла не совпадает с манифестом"},
      {R("calendar", "not_checked")
           .detail("Портал недоступен")
           .reason("catalog_unavailable")
           .stage("catalog_request"),
       "Не удалось проверить — catalog_unavailable"},
      {R("calendar", "damaged").stage("local_integrity"), "Нужна починка"},
      {R("calendar", "damaged").detail("\xff").stage("local_integrity"), "Недопустимая строка"},
      {R("updater", "unavailable").reason("updater_not_published"), "Не опубликован в этом канале"},
      {R("electron", "present").integrity("unconfirmed"),
       "Установлен; подписанный эталон недоступен"},
      {R("electron", "present").integrity("verified"), "Файлы найдены"},
      {installable("schedule"), "Доступен для установки"},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) rows.push_back(c.row);
  (*window)->setup = setup_with(rows);
  (*window)->render();
  ASSERT_EQ(window->state().rows.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " status [" + cases[i].row.status + "]");
    EXPECT_EQ(cell(*window, i, 3), cases[i].text);
  }

  (*window)->config.mode = "repair";  // no installing alone outside mode "update"
  (*window)->render();
  EXPECT_EQ(cell(*window, cases.size() - 1, 3), "Не установлено");
}

TEST_F(WindowModelTest, ListShowsNamesVersionsAndDashes) {
  const auto window = open_idle();
  EXPECT_EQ(utf8(window->state().check_caption), "Проверить") << "no result yet";
  EXPECT_TRUE(window->state().rows.empty());
  (*window)->runtime_row = R("electron", "not_checked").installed("1.9.0");
  (*window)->updater_row = R("updater", "update").installed("0.5.16");
  (*window)->render();  // no check yet: the three placeholders, then the two rows

  const std::vector<std::vector<std::string>> expected = {
      {"Оболочка", "—", "—", "Не удалось проверить"},
      {"Расписание", "—", "—", "Не удалось проверить"},
      {"Календарь", "—", "—", "Не удалось проверить"},
      {"Electron", "1.9.0", "—", "Не удалось проверить"},
      {"Модуль обновлений", "0.5.16", "—", "Есть обновление"}};
  ASSERT_EQ(window->state().rows.size(), 5u);
  for (std::size_t row = 0; row < 5; ++row) {
    EXPECT_EQ(test::row_texts(window->state(), row), expected[row]) << row;
  }
  EXPECT_TRUE(window->state().updater_download_visible) << "the updater has an update";
  EXPECT_EQ(utf8(window->state().account_line), "Аккаунт: не определён");

  (*window)->updater_row.status = "up_to_date";
  (*window)->account.email = "user@example.test";
  (*window)->account.testing_access = "allowed";
  (*window)->render();
  EXPECT_FALSE(window->state().updater_download_visible);
  EXPECT_EQ(utf8(window->state().account_line),
            "Аккаунт: user@example.test; тестовый канал разрешён");
  EXPECT_EQ(utf8(title()), "Lumaret · Лаунчер 0.5.16");
}

TEST_F(WindowModelTest, MainButtonTextFollowsTheActionableRows) {
  const auto window = open_idle();
  const Row update = R("shell", "update").actionable();
  const Row downgrade = R("schedule", "downgrade_available").actionable();
  const Row available = R("shell", "available").actionable();
  const Row passive_update = R("shell", "update");
  const Row current = R("shell", "up_to_date");
  struct Case {
    std::string label;
    std::string mode;
    std::vector<Row> rows;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an update", "update", {current, update}, "Обновить"},
      {"a downgrade beside an update", "update", {update, downgrade}, "Перейти на stable"},
      {"nothing to do", "update", {current}, "Проверить снова"},
      {"an update the button may not act on", "update", {passive_update}, "Проверить снова"},
      {"available outside install mode", "update", {available}, "Проверить снова"},
      {"install mode with an available one", "install", {available}, "Установить"},
      {"install mode with an update", "install", {update}, "Установить"},
      {"install mode without work", "install", {current}, "Проверить снова"},
      {"repair mode with an update", "repair", {update}, "Обновить"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (*window)->config.mode = c.mode;
    (*window)->setup = setup_with(c.rows, c.mode);
    (*window)->render();
    EXPECT_EQ(utf8(window->state().check_caption), c.text);
  }
  (*window)->setup.reset();
  (*window)->render();
  EXPECT_EQ(utf8(window->state().check_caption), "Проверить снова") << "placeholders only";
}

TEST_F(WindowModelTest, MainButtonAsksTheRightQuestionOrChecksAgain) {
  const auto window = open_idle();
  const Row update = R("shell", "update").actionable();
  const Row downgrade = R("schedule", "downgrade_available").actionable();
  const Row available = R("shell", "available").actionable();
  const Row current = R("shell", "up_to_date");
  struct Case {
    std::string label;
    std::string mode;
    std::vector<Row> rows;
    std::string question;  // its beginning; empty: no question, a check starts
    Icon icon;
  };
  const std::vector<Case> cases = {
      {"everything up to date", "update", {current}, "", Icon::question},
      {"downgrade and update",
       "update",
       {update, downgrade},
       "Перейти на stable с понижением версий?",
       Icon::warning},
      {"update", "update", {update}, "Закройте Люмарет перед обновлением.", Icon::question},
      {"install mode, available only",
       "install",
       {available},
       "Закройте Люмарет перед обновлением.",
       Icon::question},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs_.shown.clear();
    (*window)->config.mode = c.mode;
    (*window)->setup = setup_with(c.rows, c.mode);
    (*window)->command(Window::kCheck, Window::Notification::clicked);  // every question: No
    const auto asked = dialogs_.of("ask");
    if (c.question.empty()) {
      EXPECT_TRUE(asked.empty());
      EXPECT_TRUE((*window)->busy) << "a new check runs";
      window->wait_idle();
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].text.rfind(c.question, 0), 0u) << asked[0].text;
      EXPECT_EQ(asked[0].icon, c.icon);
      EXPECT_EQ(asked[0].caption, "Lumaret · Лаунчер 0.5.16");
      EXPECT_FALSE((*window)->busy) << "No does nothing";
    }
  }
}

TEST_F(WindowModelTest, InstallButtonsBelongToTheirRowsOnlyWhileTheyCanBeUsed) {
  const auto window = open_idle();
  std::vector<Row> rows(3, R("shell", "up_to_date"));
  rows[2] = installable("calendar");
  (*window)->setup = setup_with(rows);
  (*window)->render();
  EXPECT_EQ(window->state().install_rows[1], std::optional<std::size_t>(2));
  EXPECT_EQ(window->state().install_rows[0], std::nullopt) << "no schedule row to install";
  EXPECT_EQ(cell(*window, 2, 3), "Доступен для установки");

  (*window)->start(Window::Job::check, false, {}, {});
  EXPECT_EQ(window->state().install_rows[1], std::nullopt) << "hidden while a job runs";
  window->wait_idle();

  (*window)->setup = setup_with(rows);
  (*window)->config.mode = "repair";
  (*window)->render();
  EXPECT_EQ(window->state().install_rows[1], std::nullopt) << "only in mode update";
  (*window)->config.mode = "update";
  (*window)->config.channel = "testing";  // the check was on stable
  (*window)->position_install_buttons();
  EXPECT_EQ(window->state().install_rows[1], std::nullopt) << "only on the checked channel";
}

TEST_F(WindowModelTest, AnInstallButtonAsksAboutItsComponent) {
  const auto window = open_idle();
  (*window)->setup = setup_with({installable("schedule"), installable("calendar")});
  (*window)->render();

  (*window)->command(Window::kInstallCalendar, Window::Notification::other);
  EXPECT_TRUE(dialogs_.of("ask").empty()) << "only a click counts";
  (*window)->command(Window::kInstallCalendar, Window::Notification::clicked);  // answered No
  ASSERT_EQ(dialogs_.of("ask").size(), 1u);
  const std::string question = dialogs_.of("ask")[0].text;
  EXPECT_NE(question.find("«Календарь»"), std::string::npos) << question;
  EXPECT_EQ(dialogs_.of("ask")[0].icon, Icon::question);
  EXPECT_FALSE((*window)->busy);

  (*window)->setup->rows[0].status = "up_to_date";  // the condition no longer holds
  (*window)->command(Window::kInstallSchedule, Window::Notification::clicked);
  EXPECT_EQ(dialogs_.of("ask").size(), 1u) << "nothing happens";
}

TEST_F(WindowModelTest, ARunningJobDisablesTheTenControlsAndRefusesASecondCommand) {
  ModelWindow window(Config{}, dialogs_);
  window->created();
  ASSERT_TRUE(window->busy) << "the first check starts with the window";
  EXPECT_EQ(utf8(window.state().status_line), "Выполняется операция…");
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const auto control = static_cast<Control>(i);
    const auto& disabled = job_controls();
    const bool listed = std::find(disabled.begin(), disabled.end(), control) != disabled.end();
    EXPECT_EQ(window.state().enabled(control), !listed) << name_of(control);
  }
  EXPECT_NE(window.view.parts & kEnabledPart, 0u) << "the view was told";

  dialogs_.answers = {true, true, true, true, true};
  dialogs_.folders = {dir_.path()};
  for (const int id : {Window::kCheck, Window::kLaunch, Window::kRepair, Window::kDiagnostics,
                       Window::kBackup, Window::kProgramDir, Window::kDataDir,
                       Window::kInstallSchedule, Window::kInstallCalendar}) {
    window->command(id, Window::Notification::clicked);
  }
  window->select_channel(1);
  window->start(Window::Job::diagnose, false, {}, {});
  EXPECT_TRUE(dialogs_.shown.empty()) << "nothing was asked or shown";
  EXPECT_EQ(window->config.install_dir, "") << "no directory was chosen";
  EXPECT_EQ(window.state().channel_index, 0);

  window->command(Window::kUpdaterDownload, Window::Notification::clicked);
  window->link_clicked(1);
  EXPECT_EQ(dialogs_.of("open").size(), 2u) << "the downloads page and the links stay usable";

  window.wait_idle();
  for (const Control control : job_controls()) EXPECT_TRUE(window.state().enabled(control));
  const auto boxes = dialogs_.of("message");
  ASSERT_EQ(boxes.size(), 1u) << "one job ran: the first check";
  EXPECT_EQ(boxes[0].text, "Выберите каталоги программы и данных");
  EXPECT_EQ(boxes[0].icon, Icon::warning);
  EXPECT_EQ(utf8(window.state().status_line), "Выберите каталоги программы и данных");
  EXPECT_EQ(window.poster.queued(), 0u) << "exactly one result came";
}

TEST_F(WindowModelTest, ClosingDuringACheckWaitsForItsEnd) {
  {
    ModelWindow window(Config{}, dialogs_);
    window->created();
    ASSERT_TRUE(window->busy);
    window->close();
    EXPECT_TRUE(window->close_requested);
    EXPECT_FALSE(window.view.destroyed) << "closing waits while the job runs";
    EXPECT_EQ(utf8(window.state().status_line), "Подождите: безопасно завершаем операцию…");

    window.wait_until([&] { return window.view.destroyed; });
    EXPECT_TRUE(window->destroyed());
    ASSERT_EQ(dialogs_.of("message").size(), 1u) << "the failed check still shows its box first";
    EXPECT_EQ(dialogs_.of("message")[0].text, "Выберите каталоги программы и данных");
  }
  const auto idle = open_idle();
  (*idle)->close();
  EXPECT_TRUE(idle->view.destroyed) << "an idle window closes at once";
}

TEST_F(WindowModelTest, AResultThatCannotBePostedIsFreedByTheJob) {
  auto window = std::make_unique<ModelWindow>(Config{}, dialogs_);
  window->poster.refuse();
  (*window)->created();
  window.reset();  // waits for the job, whose result has nowhere to go
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(WindowModelTest, ProgressShowsBytesUnderTheStatusLine) {
  const auto window = open_idle();
  // A job runs until its result is delivered: meanwhile its reports arrive as a job's would.
  (*window)->start(Window::Job::check, false, {}, {});
  struct Step {
    JobProgress report;
    std::string status;
    std::optional<ByteProgress> bar;
  };
  const std::vector<Step> steps = {
      {{"Загрузка: shell", std::nullopt}, "Загрузка: shell", std::nullopt},
      {{std::nullopt, ByteProgress{100, 400}}, "Загрузка: shell", ByteProgress{100, 400}},
      {{std::nullopt, ByteProgress{500, 400}}, "Загрузка: shell", ByteProgress{400, 400}},
      {{std::nullopt, ByteProgress{5, 0}}, "Загрузка: shell", ByteProgress{400, 400}},
      {{"Проверка: shell", std::nullopt}, "Проверка: shell", std::nullopt},
      {{"\xff", ByteProgress{1, 2}}, "Недопустимая строка", ByteProgress{1, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    ASSERT_TRUE((*window)->busy);
    (*window)->job_progress(std::make_unique<JobProgress>(step.report));
    EXPECT_EQ(utf8(window->state().status_line), step.status);
    EXPECT_EQ(window->state().progress, step.bar);
    EXPECT_EQ((*window)->layout(900, 480)[Control::progress_bar].height, step.bar ? 14 : 0);
  }
  window->wait_idle();
  EXPECT_EQ(window->state().progress, std::nullopt) << "the result ends the bar";
  EXPECT_EQ((*window)->layout(900, 480)[Control::status_label].height, 40);
  (*window)->job_progress(std::make_unique<JobProgress>(JobProgress{"late", std::nullopt}));
  EXPECT_EQ(utf8(window->state().status_line), "Выберите каталоги программы и данных")
      << "no job runs: a late report changes nothing";
}

TEST_F(WindowModelTest, LaunchReportsInTheStatusLine) {
  const auto window = open_idle();
  (*window)->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(utf8(window->state().status_line), "Выберите каталоги программы и данных");

  const Config config = directories();
  (*window)->config.install_dir = config.install_dir;
  (*window)->config.data_dir = config.data_dir;
  (*window)->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(utf8(window->state().status_line),
            "Ожидался обычный файл: " + (config.install_dir / "Lumaret.exe").string());

  dir_.write("program/Lumaret.exe", "not a program");
  dir_.write("data/runtime/lumaret-updater/setup-pending.json", "{}");
  (*window)->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(utf8(window->state().status_line),
            "Обнаружена незавершённая установка. Сначала нажмите «Починить»");
  fs::remove(config.data_dir / "runtime/lumaret-updater/setup-pending.json");

  (*window)->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(utf8(window->state().status_line), "Не удалось запустить Lumaret.exe");
  EXPECT_FALSE(window->view.destroyed);
  EXPECT_TRUE(dialogs_.of("message").empty()) << "launch errors never open a box";
}

// A program directory deeper than the system starts programs from (Windows: MAX_PATH) is
// refused with the message that says so; elsewhere the launch goes on as from anywhere.
TEST_F(WindowModelTest, LaunchRefusesAProgramTooDeepToStart) {
  const auto window = open_idle();
  const fs::path deep = dir_ / "program" / std::string(120, 'x') / std::string(120, 'y');
  ensure_dir(deep);
  write_atomic(deep / "Lumaret.exe", "not a program");
  (*window)->config.install_dir = deep;
  (*window)->config.data_dir = directories().data_dir;
  (*window)->command(Window::kLaunch, Window::Notification::clicked);
  EXPECT_EQ(utf8(window->state().status_line),
            platform::start_path_limit() ? kPathTooLong : "Не удалось запустить Lumaret.exe");
  EXPECT_FALSE(window->view.destroyed);
}

TEST_F(WindowModelTest, TheFirstCheckRunsOnStableWithTheCommandLinesMode) {
  Config config = directories();
  config.mode = "bogus";       // not rejected at start-up
  config.channel = "testing";  // no effect: the window begins on stable
  const auto window = open_idle(config);
  EXPECT_EQ((*window)->config.channel, "stable");
  EXPECT_EQ(utf8(window->state().status_line), "Неверный режим установки");
  EXPECT_FALSE((*window)->setup);
  EXPECT_EQ(utf8(window->state().check_caption), "Проверить") << "a failed first check";
  EXPECT_EQ(utf8(window->state().account_line), "Аккаунт: ещё не проверен");
}

TEST_F(WindowModelTest, AnApplyWithoutAnEarlierCheckFails) {
  const auto window = open_idle(directories());
  (*window)->setup.reset();
  (*window)->start(Window::Job::apply, false, {}, {});
  window->wait_idle();
  EXPECT_EQ(utf8(window->state().status_line), "Сначала проверьте обновления");
  const auto boxes = dialogs_.of("message");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Сначала проверьте обновления");
  EXPECT_EQ(boxes[0].icon, Icon::warning);
  EXPECT_EQ(boxes[0].caption, "Lumaret · Лаунчер 0.5.16");
}

TEST_F(WindowModelTest, ChoosingADirectoryForgetsTheCheckAndTheAccount) {
  const auto window = open_idle();
  (*window)->setup = setup_with({R("shell", "update").actionable()});
  (*window)->account.email = "user@example.test";
  (*window)->render();

  dialogs_.folders = {dir_ / "new-data", std::nullopt, dir_ / "new-program"};
  (*window)->command(Window::kDataDir, Window::Notification::clicked);
  EXPECT_EQ(dialogs_.of("folder")[0].text, "Выберите каталог");
  EXPECT_EQ((*window)->config.data_dir, dir_ / "new-data");
  EXPECT_EQ((*window)->config.install_dir, "") << "the other directory stays";
  EXPECT_FALSE((*window)->setup);
  EXPECT_FALSE((*window)->busy) << "no job starts";
  const DirectoryLine data_line{u"Данные: ", w((dir_ / "new-data").string()),
                                w((dir_ / "new-data").string())};
  EXPECT_EQ(window->state().data_line, data_line);
  EXPECT_EQ(utf8(window->state().account_line), "Аккаунт: не определён");
  EXPECT_EQ(cell(*window, 0, 0), "Оболочка");
  EXPECT_EQ(cell(*window, 0, 3), "Не удалось проверить") << "a placeholder row";

  (*window)->command(Window::kProgramDir, Window::Notification::clicked);  // cancelled
  EXPECT_EQ((*window)->config.install_dir, "");
  (*window)->command(Window::kProgramDir, Window::Notification::clicked);
  EXPECT_EQ((*window)->config.install_dir, dir_ / "new-program");
  EXPECT_EQ(utf8(window->state().program_line.text), (dir_ / "new-program").string());

  (*window)->config.data_dir.clear();
  (*window)->refresh_labels();
  EXPECT_EQ(window->state().data_line, (DirectoryLine{u"Данные: ", u"выберите каталог", u""}));
}

TEST_F(WindowModelTest, PortalPagesOpenWithTheDesktopsOpener) {
  const auto window = open_idle();
  const std::string origin = build_settings().portal_origin;
  (*window)->link_clicked(0);
  (*window)->link_clicked(1);
  (*window)->link_clicked(2);
  (*window)->command(Window::kUpdaterDownload, Window::Notification::clicked);
  (*window)->command(Window::kLink, Window::Notification::clicked);  // served by link_clicked
  std::vector<std::string> opened;
  for (const auto& shown : dialogs_.of("open")) opened.push_back(shown.text);
  EXPECT_EQ(opened, (std::vector<std::string>{origin + "/terms", origin + "/", origin + "/",
                                              origin + "/downloads"}));
}

TEST_F(WindowModelTest, SaveDialogsOpenInTheDocumentsFolder) {
  const auto window = open_idle(directories());
  dialogs_.answers = {true};
  (*window)->backup();  // the save dialog is cancelled
  ASSERT_EQ(dialogs_.save_requests.size(), 1u);
  const SaveRequest& request = dialogs_.save_requests[0];
  EXPECT_FALSE(request.start_directory.empty());
  EXPECT_TRUE(fs::is_directory(request.start_directory)) << request.start_directory;
  EXPECT_NE(request.start_directory, fs::current_path()) << "not the process's directory";
  EXPECT_FALSE((*window)->busy) << "cancelled: no job";
}

TEST(DisplayText, InvalidUtf8ShowsAsAPlaceholder) {
  EXPECT_EQ(w("Оболочка"), u"Оболочка");
  EXPECT_EQ(w(""), u"");
  EXPECT_EQ(w("abc\xff"), u"Недопустимая строка");
  EXPECT_EQ(w("\xed\xa0\x80"), u"Недопустимая строка") << "an encoded surrogate";
  EXPECT_EQ(state_name("no_such_code"), "no_such_code");
  EXPECT_EQ(component_name("plugin"), "plugin");
}

}  // namespace
}  // namespace lumaret
