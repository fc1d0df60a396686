// The window without a portal: its layout, what it shows for given rows and account, which
// controls a running job disables, closing, and the commands that need no network.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include "core/build_settings.h"
#include "gui/display.h"
#include "gui/display_tables.h"
#include "gui/gui_support.h"
#include "gui/window.h"
#include "setup/setup.h"
#include "support/dev_keys.h"
#include "support/temp_dir.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::ScriptedDialogs;
using test::utf8;

// toStdString encodes the UTF-16 text as UTF-8, so the result can be compared byte for byte with
// the Cyrillic literals in the expectations.
std::string text_of(const QString& text) { return text.toStdString(); }

// GoogleTest builds a fresh fixture for each TEST_F, so recorded dialogs and temporary directories
// do not carry over between tests. The windows live in the test bodies and are therefore destroyed
// before `dialogs_`, to which they report, and before `dir_`, which holds their directories.
class WindowTest : public testing::Test {
 protected:
  // A shown window whose first check has ended. Without directories that check fails at once
  // (no portal is asked); its warning box is forgotten.
  std::unique_ptr<Window> open_idle(Config config = {}) {
    auto window =
        std::make_unique<Window>(std::move(config), test::dev_release_public_text(), dialogs_);
    window->window->show();
    // The box of the first check is recorded only when that check ends, so the wait has to come
    // before the clear below. Clearing earlier would leave that box in the record and upset the
    // later counts, such as the single message expected in AnApplyWithoutAnEarlierCheckFails.
    test::wait_idle(*window);
    test::settle();
    dialogs_.shown.clear();
    return window;
  }

  // Two empty directories that a `Setup` accepts.
  Config directories() const {
    Config config;
    config.install_dir = dir_ / "program";
    config.data_dir = dir_ / "data";
    // create_directories accepts a directory that already exists, so this helper can run
    // repeatedly in one test, as it does through `setup_with` in the case loops, and returns the
    // same two paths.
    fs::create_directories(config.install_dir);
    fs::create_directories(config.data_dir);
    return config;
  }

  // A `Setup` of those directories holding `rows`, as a check would have left it.
  std::shared_ptr<lumaret::Setup> setup_with(std::vector<Row> rows,
                                             const std::string& mode = "update") {
    // The mode goes into the configuration of the `Setup` only. The window has a mode of its own,
    // which a test must set separately when the two are to agree.
    Config config = directories();
    config.mode = mode;
    auto setup = std::make_shared<lumaret::Setup>(config, test::dev_release_public_text());
    // The rows are put in directly and no check is run, so a test decides exactly what the window
    // has to show.
    setup->rows = std::move(rows);
    return setup;
  }

  // A missing item is a null pointer in Qt. Returning a marker instead lets the comparison fail
  // with readable output, and keeps an absent item distinct from one whose text is empty.
  std::string cell(const Window& window, int row, int column) const {
    const QTableWidgetItem* item = window.list->item(row, column);
    return item ? text_of(item->text()) : "<no item>";
  }

  ScriptedDialogs dialogs_;
  test::TempDir dir_;
};

// A row with the given component and status, and whatever else the chained setters add.
struct R {
  // Only component and status are set here. The remaining fields keep the defaults of `Row` unless
  // a chained setter fills them, so each case spells out just what matters to it.
  R(const std::string& component, const std::string& status) {
    row.component = component;
    row.status = status;
  }
  // The comma operator does the assignment first and then yields the object, which lets the calls
  // be chained in a single return statement. The setters below work the same way.
  R& installed(const std::string& v) { return row.installed_version = v, *this; }
  R& integrity(const std::string& v) { return row.integrity = v, *this; }
  R& detail(const std::string& v) { return row.detail = v, *this; }
  R& reason(const std::string& v) { return row.reason = v, *this; }
  R& stage(const std::string& v) { return row.stage = v, *this; }
  R& actionable() { return row.actionable = true, *this; }
  // The conversion is implicit, so a chain can stand wherever a `Row` is expected, for example
  // inside a braced `std::vector<Row>`. It copies the row, which matters because the temporary `R`
  // is gone at the end of the full expression.
  operator Row() const { return row; }
  Row row;
};

// A core that the last check offers for installation alone.
Row installable(const std::string& component) {
  // Status alone does not decide the text shown for this row. StateTextsOfRows expects "Доступен
  // для установки" for it in mode "update" and "Не установлено" in mode "repair".
  Row row = R(component, "not_installed");
  row.available_version = "1.2.3";
  row.channel = "stable";
  row.signed_manifest = "envelope";
  return row;
}

// The name only labels a failure message. Actual and expected entries are paired by position, not
// by name.
struct Placement {
  std::string name;
  QRect geometry;
};

// The order here must match the order in the `kLayout` tables. A control added or moved in one
// place has to be added or moved in all of them, or the wrong rectangles are compared.
std::vector<Placement> placements(const Window& window) {
  return {{"program_label", window.program_label->geometry()},
          {"program_button", window.program_button->geometry()},
          {"data_label", window.data_label->geometry()},
          {"data_button", window.data_button->geometry()},
          {"channel_box", window.channel_box->geometry()},
          {"list", window.list->geometry()},
          {"launch_button", window.launch_button->geometry()},
          {"check_button", window.check_button->geometry()},
          {"backup_button", window.backup_button->geometry()},
          {"repair_button", window.repair_button->geometry()},
          {"diagnostics_button", window.diagnostics_button->geometry()},
          {"status_label", window.status_label->geometry()},
          {"account_label", window.account_label->geometry()},
          {"updater_download_button", window.updater_download_button->geometry()},
          {"link", window.link->geometry()}};
}

void expect_layout(const Window& window, const std::vector<Placement>& expected) {
  const std::vector<Placement> actual = placements(window);
  // A fatal assertion leaves only this function, not the calling test, and needs a void return
  // type. It has to precede the loop, which indexes `expected` by the size of `actual`.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].geometry, expected[i].geometry) << actual[i].name;
  }
}

// Most positions follow from the client size. The right edge is width minus 20: 18 + 862, 595 +
// 285, 720 + 160 and 460 + 420 all give 880. The list ends at height minus 174, so 120 + 186 =
// 306, and the button row starts at height minus 158, which is 322. The channel box overlaps the
// top of the list, at 115 to 145 against 120, which does not show because the box is hidden while
// the list starts there.
const std::vector<Placement> kLayout900x480 = {{"program_label", {18, 46, 562, 22}},
                                               {"program_button", {595, 42, 285, 30}},
                                               {"data_label", {18, 82, 562, 22}},
                                               {"data_button", {595, 77, 285, 30}},
                                               {"channel_box", {18, 115, 145, 30}},
                                               {"list", {18, 120, 862, 186}},
                                               {"launch_button", {18, 322, 190, 36}},
                                               {"check_button", {220, 322, 170, 36}},
                                               {"backup_button", {426, 322, 166, 36}},
                                               {"repair_button", {600, 322, 112, 36}},
                                               {"diagnostics_button", {720, 322, 160, 36}},
                                               {"status_label", {18, 369, 862, 40}},
                                               {"account_label", {18, 414, 862, 22}},
                                               {"updater_download_button", {18, 441, 220, 25}},
                                               {"link", {460, 10, 420, 25}}};

// Compared with 900 x 480, the client is 300 wider and 220 taller. The labels and the list take up
// the extra width (562 becomes 862, 862 becomes 1162), and the list takes the extra height (186
// becomes 406). Right-hand controls move by 300 and everything under the list by 220, while the
// launch, check and updater download buttons keep their left positions.
const std::vector<Placement> kLayout1200x700 = {{"program_label", {18, 46, 862, 22}},
                                                {"program_button", {895, 42, 285, 30}},
                                                {"data_label", {18, 82, 862, 22}},
                                                {"data_button", {895, 77, 285, 30}},
                                                {"channel_box", {18, 115, 145, 30}},
                                                {"list", {18, 120, 1162, 406}},
                                                {"launch_button", {18, 542, 190, 36}},
                                                {"check_button", {220, 542, 170, 36}},
                                                {"backup_button", {726, 542, 166, 36}},
                                                {"repair_button", {900, 542, 112, 36}},
                                                {"diagnostics_button", {1020, 542, 160, 36}},
                                                {"status_label", {18, 589, 1162, 40}},
                                                {"account_label", {18, 634, 1162, 22}},
                                                {"updater_download_button", {18, 661, 220, 25}},
                                                {"link", {760, 10, 420, 25}}};

TEST_F(WindowTest, LayoutFollowsTheClientAreaAndNeverShrinksBelow900By480) {
  const auto window = open_idle();
  // frameGeometry includes the window frame and size does not, so the difference is what the
  // platform's decoration adds. The 940 x 560 minimum applies to the whole frame, hence the
  // borders are added to minimumSize before comparing.
  const QSize borders = window->window->frameGeometry().size() - window->window->size();
  EXPECT_EQ(window->window->frameGeometry().size(), QSize(950, 610)) << "as it opened";
  EXPECT_EQ(window->window->minimumSize() + borders, QSize(940, 560));

  window->window->QWidget::resize(1200, 700);  // a real resize of the frame
  test::settle();
  {
    SCOPED_TRACE("1200 x 700");
    expect_layout(*window, kLayout1200x700);
  }
  const int client = window->list->viewport()->width();
  // 557 is the sum of the four fixed columns, 195 + 125 + 125 + 112. The state column, index 3,
  // gets whatever the viewport has left.
  EXPECT_EQ(window->list->columnWidth(3), client - 557);
  int total = 0;
  for (int column = 0; column < 5; ++column) total += window->list->columnWidth(column);
  EXPECT_EQ(total, client) << "the columns fill the list exactly";
  // With Fixed neither the user nor Qt's automatic sizing changes the section, so the computed
  // width stays until the code sets another.
  EXPECT_EQ(window->list->horizontalHeader()->sectionResizeMode(3), QHeaderView::Fixed);

  // Qt bounds a requested size by the widget's minimum, so asking for 800 x 400 ends at the
  // minimum frame of 940 x 560.
  window->window->QWidget::resize(800, 400);
  test::settle();
  EXPECT_EQ(window->window->frameGeometry().size(), QSize(940, 560)) << "the frame's minimum";

  // This is the window class's own `resize`, which lays the controls out for the client size it is
  // given. That makes it possible to test sizes the real frame would refuse, such as 640 x 300
  // below.
  window->resize(900, 480);
  {
    SCOPED_TRACE("900 x 480");
    expect_layout(*window, kLayout900x480);
  }
  window->resize(640, 300);
  {
    SCOPED_TRACE("640 x 300 is laid out as 900 x 480 and clipped");
    expect_layout(*window, kLayout900x480);
  }
}

TEST_F(WindowTest, StateColumnTakesTheRestButNeverLessThan100) {
  struct Case {
    int client;
    int state;
  };
  // The cases surround the point where the rest reaches the minimum: 858 - 557 = 301, 658 - 557 =
  // 101 and 657 - 557 = 100. For 300 the rest would be negative, so 100 is used and the columns
  // together are wider than the list.
  for (const Case c : {Case{858, 301}, Case{658, 101}, Case{657, 100}, Case{300, 100}}) {
    SCOPED_TRACE(c.client);
    const std::array<int, 5> widths = Window::column_widths(c.client);
    EXPECT_EQ(widths, (std::array<int, 5>{195, 125, 125, c.state, 112}));
  }
}

TEST_F(WindowTest, TestingAccessShowsTheChannelSelectorAndMovesTheList) {
  const auto window = open_idle();
  EXPECT_FALSE(window->channel_box->isVisible());
  EXPECT_EQ(window->list->y(), 120);

  window->account.verification = "server_verified";
  window->account.testing_access = "allowed";
  window->render();
  EXPECT_TRUE(window->channel_box->isVisible());
  EXPECT_EQ(window->list->y(), 154);
  // The bottom edge of the list stays at height minus 174, so moving its top from 120 to 154 costs
  // it 34 pixels of height.
  EXPECT_EQ(window->list->height(), window->window->height() - 174 - 154);
  window->channel_box->setCurrentIndex(1);
  window->start(Window::Job::check, false, {}, {});
  // The selected channel must have reached the configuration by the time `start` returns, so it is
  // read before waiting for the job to end.
  EXPECT_EQ(window->config.channel, "testing");
  test::wait_idle(*window);

  window->account.testing_access = "unconfirmed";  // confirmed account, but no testing
  window->render();
  EXPECT_FALSE(window->channel_box->isVisible());
  // Hiding the selector is not enough. Rendering must also put the selection and the configured
  // channel back to stable, or later jobs would go on using "testing" with no visible control to
  // change it.
  EXPECT_EQ(window->channel_box->currentIndex(), 0);
  EXPECT_EQ(window->config.channel, "stable");
  EXPECT_EQ(window->list->y(), 120);
}

TEST_F(WindowTest, StateTextsOfRows) {
  const auto window = open_idle();
  struct Case {
    Row row;
    std::string text;
  };
  // An unknown status is shown as its raw code and an empty one as a dash. For stage
  // "local_integrity" the detail follows the status text even when a reason is set, while for
  // "catalog_request" the reason is shown although a detail is present. With neither, no separator
  // is left behind. A detail that is not valid UTF-8 replaces the whole text, including the status
  // part.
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
  window->setup = setup_with(rows);
  window->render();
  // The list adds the runtime row and the updater row after those of the setup, so twelve cases
  // give fourteen rows. The cases come first and in order, which lets case i be read from list row
  // i.
  ASSERT_EQ(window->list->rowCount(), static_cast<int>(cases.size()) + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " status [" + cases[i].row.status + "]");
    EXPECT_EQ(cell(*window, static_cast<int>(i), 3), cases[i].text);
  }

  // Only the window's mode changes; the `Setup` was built with "update" and stays so. The text in
  // the list therefore has to depend on the window's configuration.
  window->config.mode = "repair";  // no installing alone outside mode "update"
  window->render();
  EXPECT_EQ(cell(*window, static_cast<int>(cases.size()) - 1, 3), "Не установлено");
}

TEST_F(WindowTest, ListShowsNamesVersionsAndDashes) {
  const auto window = open_idle();
  // This has to be read before the test calls `render`. In MainButtonTextFollowsTheActionableRows
  // a render without a setup gives "Проверить снова" instead.
  EXPECT_EQ(text_of(window->check_button->text()), "Проверить") << "no result yet";
  window->runtime_row = R("electron", "not_checked").installed("1.9.0");
  window->updater_row = R("updater", "update").installed("0.5.16");
  window->render();  // no check yet: the three placeholders, then the two rows

  const std::vector<std::vector<std::string>> expected = {
      {"Оболочка", "—", "—", "Не удалось проверить"},
      {"Расписание", "—", "—", "Не удалось проверить"},
      {"Календарь", "—", "—", "Не удалось проверить"},
      {"Electron", "1.9.0", "—", "Не удалось проверить"},
      {"Модуль обновлений", "0.5.16", "—", "Есть обновление"}};
  ASSERT_EQ(window->list->rowCount(), 5);
  for (int row = 0; row < 5; ++row) {
    // Column 4 is left out because it is the place of the install buttons, which
    // InstallButtonsOnlyOverFullyVisibleCells covers.
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(cell(*window, row, column), expected[row][column]) << row << "," << column;
    }
  }
  EXPECT_TRUE(window->updater_download_button->isVisible()) << "the updater has an update";
  EXPECT_EQ(text_of(window->account_label->text()), "Аккаунт: не определён");

  // Only the status changes and the installed version stays, so the download button must follow
  // the status of the updater row. The window title still reports 0.5.16.
  window->updater_row.status = "up_to_date";
  window->account.email = "user@example.test";
  window->account.testing_access = "allowed";
  window->render();
  EXPECT_FALSE(window->updater_download_button->isVisible());
  EXPECT_EQ(text_of(window->account_label->text()),
            "Аккаунт: user@example.test; тестовый канал разрешён");
  EXPECT_EQ(text_of(window->window->windowTitle()), "Lumaret · Лаунчер 0.5.16");
}

TEST_F(WindowTest, MainButtonTextFollowsTheActionableRows) {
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
  // The order of precedence shows in the mixed cases. A downgrade decides the text even when an
  // update stands before it. "available" counts only in install mode, and there an update also
  // reads "Установить". A row that is not actionable leaves the button offering another check.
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
    window->config.mode = c.mode;
    // The window and the setup get the same mode, so no case depends on a mismatch between them.
    window->setup = setup_with(c.rows, c.mode);
    window->render();
    EXPECT_EQ(text_of(window->check_button->text()), c.text);
  }
  window->setup.reset();
  window->render();
  EXPECT_EQ(text_of(window->check_button->text()), "Проверить снова") << "placeholders only";
}

TEST_F(WindowTest, MainButtonAsksTheRightQuestionOrChecksAgain) {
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
  // The first case has no question, so its icon is never compared. The others give the mode and
  // rows from which the question is chosen, with the downgrade again winning over the update
  // beside it.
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
    // Dialogs accumulate over the loop, including the failure box of the check that the first case
    // starts. Clearing them here makes the count of questions below apply to one case.
    dialogs_.shown.clear();
    window->config.mode = c.mode;
    window->setup = setup_with(c.rows, c.mode);
    window->command(Window::kCheck, Window::Notification::clicked);  // every question: No
    const auto asked = dialogs_.of("ask");
    if (c.question.empty()) {
      EXPECT_TRUE(asked.empty());
      // The flag has to be read before the wait, since the check ends during it.
      EXPECT_TRUE(window->busy) << "a new check runs";
      test::wait_idle(*window);
    } else {
      ASSERT_EQ(asked.size(), 1u);
      // rfind with position 0 can only match at the very start, so it returns 0 exactly when the
      // text begins with the expected words and npos otherwise. The rest of the question is left
      // open.
      EXPECT_EQ(asked[0].text.rfind(c.question, 0), 0u) << asked[0].text;
      EXPECT_EQ(asked[0].icon, c.icon);
      EXPECT_EQ(asked[0].caption, "Lumaret · Лаунчер 0.5.16");
      EXPECT_TRUE(asked[0].has_owner);
      EXPECT_FALSE(window->busy) << "No does nothing";
    }
  }
}

TEST_F(WindowTest, InstallButtonsOnlyOverFullyVisibleCells) {
  const auto window = open_idle();
  // Twelve rows plus the two appended ones are meant to be more than the list can show, so that
  // its bottom edge cuts through one of them.
  std::vector<Row> rows(12, R("shell", "up_to_date"));
  rows[0] = installable("calendar");
  window->setup = setup_with(rows);
  window->render();
  test::settle();

  // The first row that the bottom edge of the list cuts.
  const int viewport_height = window->list->viewport()->height();
  int cut = -1;
  for (int row = 0; row < window->list->rowCount(); ++row) {
    const QRect rect = window->list->visualRect(window->list->model()->index(row, 4));
    // QRect::bottom is inclusive, that is top + height - 1, so a row ending at viewport_height - 1
    // is still fully visible. With a viewport of 100 and rows of 30, row 3 covers 90 to 119 and is
    // the cut one. If a row began exactly at 100, none would be cut and `cut` would stay -1.
    if (rect.bottom() >= viewport_height) {
      if (rect.top() < viewport_height) cut = row;
      break;
    }
  }
  // Row 0 already holds the calendar, so the cut row has to be a later one. The check also stops
  // the test when no cut row was found, before -1 is used as an index.
  ASSERT_GT(cut, 0) << "no row is cut at the bottom";
  rows[static_cast<std::size_t>(cut)] = installable("schedule");
  window->setup = setup_with(rows);
  window->render();
  test::settle();

  EXPECT_TRUE(window->install_calendar_button->isVisible());
  EXPECT_FALSE(window->install_schedule_button->isVisible()) << "its row is cut";
  const QRect first = window->list->visualRect(window->list->model()->index(0, 4));
  // visualRect is in viewport coordinates while the button's geometry is in those of the window,
  // so the corner has to be mapped first. The button then sits inside the cell with 5 pixels free
  // at each side and 1 above and below, which explains width minus 10 and height minus 2.
  const QPoint at = window->list->viewport()->mapTo(window->window, first.topLeft());
  EXPECT_EQ(window->install_calendar_button->geometry(),
            QRect(at.x() + 5, at.y() + 1, first.width() - 10, first.height() - 2));
  EXPECT_EQ(cell(*window, 0, 3), "Доступен для установки");

  window->list->verticalScrollBar()->setValue(1);  // one row down
  test::settle();
  EXPECT_TRUE(window->install_schedule_button->isVisible()) << "shown after the scroll";
  EXPECT_FALSE(window->install_calendar_button->isVisible()) << "its row went up under the header";

  // Scrolling back must reverse both changes, which shows that visibility is worked out again on
  // each scroll and not just once per render.
  window->list->verticalScrollBar()->setValue(0);
  test::settle();
  EXPECT_TRUE(window->install_calendar_button->isVisible());
  EXPECT_FALSE(window->install_schedule_button->isVisible());
}

TEST_F(WindowTest, AnInstallButtonAsksAboutItsComponent) {
  const auto window = open_idle();
  window->setup = setup_with({installable("schedule"), installable("calendar")});
  window->render();
  test::settle();

  window->command(Window::kInstallCalendar, Window::Notification::other);
  EXPECT_TRUE(dialogs_.of("ask").empty()) << "only a click counts";
  // The click takes the path through the button's signal, unlike the direct `command` calls around
  // it. The question must name the calendar although the schedule is the first row.
  window->install_calendar_button->click();  // answered No
  ASSERT_EQ(dialogs_.of("ask").size(), 1u);
  const std::string question = dialogs_.of("ask")[0].text;
  EXPECT_NE(question.find("«Календарь»"), std::string::npos) << question;
  EXPECT_EQ(dialogs_.of("ask")[0].icon, Icon::question);
  EXPECT_FALSE(window->busy);

  // The row is changed without rendering, so what is on screen is out of date. The command must
  // test the row again when it runs and not rely on the button having been shown. The count stays
  // at 1 from the earlier calendar question.
  window->setup->rows[0].status = "up_to_date";  // the condition no longer holds
  window->command(Window::kInstallSchedule, Window::Notification::clicked);
  EXPECT_EQ(dialogs_.of("ask").size(), 1u) << "nothing happens";
}

TEST_F(WindowTest, ARunningJobDisablesTheTenControlsAndRefusesASecondJob) {
  // `open_idle` cannot be used here because it waits for the first check to end. Until `wait_idle`
  // below, nothing in the test waits or settles, as the job could otherwise finish before the
  // disabled state is examined.
  auto window = std::make_unique<Window>(Config{}, test::dev_release_public_text(), dialogs_);
  window->window->show();
  ASSERT_TRUE(window->busy) << "the first check starts with the window";
  EXPECT_EQ(text_of(window->status_label->text()), "Выполняется операция…");
  const std::vector<QWidget*> disabled = {window->check_button,
                                          window->launch_button,
                                          window->repair_button,
                                          window->diagnostics_button,
                                          window->backup_button,
                                          window->program_button,
                                          window->data_button,
                                          window->channel_box,
                                          window->install_schedule_button,
                                          window->install_calendar_button};
  for (QWidget* control : disabled) {
    EXPECT_FALSE(control->isEnabled()) << control->property("control_id").toInt();
  }
  // A child of a disabled widget also reports itself as disabled, so these three being enabled
  // proves that the controls are switched off one by one and not through the window. The casts
  // give the braced list a single element type, which the loop needs.
  for (QWidget* control : {static_cast<QWidget*>(window->list), static_cast<QWidget*>(window->link),
                           static_cast<QWidget*>(window->updater_download_button)}) {
    EXPECT_TRUE(control->isEnabled());
  }
  for (QPushButton* button :
       {window->check_button, window->repair_button, window->diagnostics_button,
        window->backup_button, window->program_button, window->data_button}) {
    // Qt ignores click() on a disabled button, so this covers only the controls. The direct calls
    // to `start` and `command` after the loop go around them and show that a running job is
    // refused there as well.
    button->click();
  }
  window->start(Window::Job::diagnose, false, {}, {});
  window->command(Window::kInstallSchedule, Window::Notification::clicked);
  EXPECT_TRUE(dialogs_.shown.empty()) << "nothing was asked or shown";

  window->command(Window::kUpdaterDownload, Window::Notification::clicked);
  EXPECT_EQ(dialogs_.of("open").size(), 1u) << "the downloads page stays usable";

  test::wait_idle(*window);
  for (QWidget* control : disabled) EXPECT_TRUE(control->isEnabled());
  const auto boxes = dialogs_.of("message");
  ASSERT_EQ(boxes.size(), 1u) << "one job ran: the first check";
  EXPECT_EQ(boxes[0].text, "Выберите каталоги программы и данных");
  EXPECT_EQ(boxes[0].icon, Icon::warning);
  EXPECT_EQ(text_of(window->status_label->text()), "Выберите каталоги программы и данных");
}

TEST_F(WindowTest, ClosingDuringACheckWaitsForItsEnd) {
  auto window = std::make_unique<Window>(Config{}, test::dev_release_public_text(), dialogs_);
  window->window->show();
  ASSERT_TRUE(window->busy);
  // QWidget::close returns false when the close event is ignored. The request is remembered in
  // `close_requested` and carried out once the job has ended.
  EXPECT_FALSE(window->window->close()) << "closing is refused while the job runs";
  EXPECT_TRUE(window->close_requested);
  EXPECT_TRUE(window->window->isVisible());
  EXPECT_EQ(text_of(window->status_label->text()), "Подождите: безопасно завершаем операцию…");

  test::wait_until([&] { return window->destroyed(); });
  EXPECT_FALSE(window->window->isVisible());
  ASSERT_EQ(dialogs_.of("message").size(), 1u) << "the failed check still shows its box first";
  EXPECT_EQ(dialogs_.of("message")[0].text, "Выберите каталоги программы и данных");

  // This second window comes last because `open_idle` clears the recorded dialogs, which the
  // message checks above still need.
  const auto idle = open_idle();
  EXPECT_TRUE(idle->window->close()) << "an idle window closes at once";
  EXPECT_TRUE(idle->destroyed());
}

TEST_F(WindowTest, TheFirstCheckRunsOnStableWithTheCommandLinesMode) {
  // Both directories exist, so the check gets past the test for missing ones and the reported
  // failure is about the mode.
  Config config = directories();
  config.mode = "bogus";       // not rejected at start-up
  config.channel = "testing";  // no effect: the window begins on stable
  const auto window = open_idle(config);
  EXPECT_EQ(window->config.channel, "stable");
  EXPECT_EQ(text_of(window->status_label->text()), "Неверный режим установки");
  EXPECT_FALSE(window->setup);
  EXPECT_EQ(text_of(window->check_button->text()), "Проверить") << "a failed first check";
  EXPECT_EQ(text_of(window->account_label->text()), "Аккаунт: ещё не проверен");
}

TEST_F(WindowTest, AnApplyWithoutAnEarlierCheckFails) {
  // The directories are given so that the failure comes from the missing check and not from
  // missing directories. The reset below drops any setup the first check may have left.
  const auto window = open_idle(directories());
  window->setup.reset();
  window->start(Window::Job::apply, false, {}, {});
  test::wait_idle(*window);
  EXPECT_EQ(text_of(window->status_label->text()), "Сначала проверьте обновления");
  const auto boxes = dialogs_.of("message");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Сначала проверьте обновления");
  EXPECT_EQ(boxes[0].icon, Icon::warning);
  EXPECT_EQ(boxes[0].caption, "Lumaret · Лаунчер 0.5.16");
}

TEST_F(WindowTest, ChoosingADirectoryForgetsTheCheckAndTheAccount) {
  const auto window = open_idle();
  window->setup = setup_with({R("shell", "update").actionable()});
  window->account.email = "user@example.test";
  window->render();

  // The answers are used up in order, one for each folder dialog: a new data directory, a
  // cancelled choice, then a new program directory. The commands below must keep to that order.
  dialogs_.folders = {dir_ / "new-data", std::nullopt, dir_ / "new-program"};
  window->command(Window::kDataDir, Window::Notification::clicked);
  EXPECT_EQ(dialogs_.of("folder")[0].text, "Выберите каталог");
  EXPECT_EQ(window->config.data_dir, dir_ / "new-data");
  EXPECT_EQ(window->config.install_dir, "") << "the other directory stays";
  EXPECT_FALSE(window->setup);
  EXPECT_FALSE(window->busy) << "no job starts";
  EXPECT_EQ(text_of(window->data_label->text()), "Данные: " + (dir_ / "new-data").string());
  EXPECT_EQ(text_of(window->account_label->text()), "Аккаунт: не определён");
  EXPECT_EQ(cell(*window, 0, 0), "Оболочка");
  EXPECT_EQ(cell(*window, 0, 3), "Не удалось проверить") << "a placeholder row";

  window->command(Window::kProgramDir, Window::Notification::clicked);  // cancelled
  EXPECT_EQ(window->config.install_dir, "");
  window->command(Window::kProgramDir, Window::Notification::clicked);
  EXPECT_EQ(window->config.install_dir, dir_ / "new-program");
  EXPECT_EQ(text_of(window->program_label->text()),
            "Программа: " + (dir_ / "new-program").string());

  // The path is cleared directly in the configuration, so the label changes only through the
  // explicit refresh. An empty path shows the prompt to choose a directory.
  window->config.data_dir.clear();
  window->refresh_labels();
  EXPECT_EQ(text_of(window->data_label->text()), "Данные: выберите каталог");
}

TEST_F(WindowTest, PortalPagesOpenWithTheDesktopsOpener) {
  const auto window = open_idle();
  // The origin comes from the build settings, so the test holds for whichever portal is
  // configured. Paths are appended with a leading slash, which requires an origin without a
  // trailing one.
  const std::string origin = build_settings().portal_origin;
  window->link_clicked(0);
  window->link_clicked(1);
  window->link_clicked(2);
  window->command(Window::kUpdaterDownload, Window::Notification::clicked);
  std::vector<std::string> opened;
  for (const auto& shown : dialogs_.of("open")) opened.push_back(shown.text);
  // The order matters in this comparison. Link 0 opens the terms, links 1 and 2 both open the
  // start page, and the updater command opens the downloads.
  EXPECT_EQ(opened, (std::vector<std::string>{origin + "/terms", origin + "/", origin + "/",
                                              origin + "/downloads"}));
  EXPECT_EQ(text_of(window->link->text()).find("Сайт Люмарет") != std::string::npos, true);
}

TEST_F(WindowTest, LaunchReportsInTheStatusLineAndClosesAfterAStart) {
  const auto window = open_idle();
  window->launch_button->click();
  EXPECT_EQ(text_of(window->status_label->text()), "Выберите каталоги программы и данных");

  const Config config = directories();
  // The directories are set on the running window, so each launch must read the current
  // configuration. From here on every step removes one obstacle, and the message moves on to the
  // next.
  window->config.install_dir = config.install_dir;
  window->config.data_dir = config.data_dir;
  window->launch_button->click();
  EXPECT_EQ(text_of(window->status_label->text()),
            "Ожидался обычный файл: " + (config.install_dir / "Lumaret.exe").string());

  const fs::path executable = config.install_dir / "Lumaret.exe";
  // The file appears under its name only once complete, so the test never reads it half-written.
  dir_.write("program/Lumaret.exe", "pwd > started.tmp && mv started.tmp started.txt\n");
  // Without an execute bit the file passes as a regular file but cannot be started, which
  // separates this error from the missing file above. The window must stay open after the failure.
  fs::permissions(executable, fs::perms::owner_read | fs::perms::owner_write);
  window->launch_button->click();
  EXPECT_EQ(text_of(window->status_label->text()), "Не удалось запустить Lumaret.exe");
  EXPECT_FALSE(window->destroyed());

  fs::permissions(executable, fs::perms::owner_all);
  // The program can already be started at this point, so the marker file alone causes the refusal.
  // Removing it is the only change before the launch that succeeds.
  dir_.write("data/runtime/lumaret-updater/setup-pending.json", "{}");
  window->launch_button->click();
  EXPECT_EQ(text_of(window->status_label->text()),
            "Обнаружена незавершённая установка. Сначала нажмите «Починить»");
  fs::remove(config.data_dir / "runtime/lumaret-updater/setup-pending.json");

  window->launch_button->click();
  EXPECT_TRUE(window->destroyed()) << text_of(window->status_label->text());
  EXPECT_TRUE(dialogs_.of("message").empty()) << "launch errors never open a box";
  // The launched program runs in its own process and may still be working when the window has
  // closed, so its output file has to be waited for.
  test::wait_until([&] { return fs::exists(config.install_dir / "started.txt"); });
  // pwd ends its output with a newline, which is why one is added to the expected path.
  EXPECT_EQ(test::read_text(config.install_dir / "started.txt"), config.install_dir.string() + "\n")
      << "started in the program directory";
}

TEST(DisplayText, InvalidUtf8ShowsAsAPlaceholder) {
  EXPECT_EQ(w("Оболочка"), u"Оболочка");
  EXPECT_EQ(w(""), u"");
  // The byte 0xff cannot occur in valid UTF-8. The expected text replaces the whole string, so the
  // valid "abc" in front of it is not kept.
  EXPECT_EQ(w("abc\xff"), u"Недопустимая строка");
  // These three bytes would decode to U+D800. UTF-8 does not allow surrogates, although the bytes
  // have the shape of an ordinary three-byte sequence, so a check of the byte pattern alone would
  // let them through.
  EXPECT_EQ(w("\xed\xa0\x80"), u"Недопустимая строка") << "an encoded surrogate";
  // Codes without a display name come back unchanged, so a new status or component remains
  // recognisable in the list before it has a translation.
  EXPECT_EQ(state_name("no_such_code"), "no_such_code");
  EXPECT_EQ(component_name("plugin"), "plugin");
}

}  // namespace
}  // namespace lumaret
