// The Qt view of the window: that its widgets lie, read and behave as the model says (layout,
// texts, enabled controls, install buttons over their cells, the progress bar, closing), what
// only the view can get wrong (clipped captions, elided directory lines, Qt's own English
// texts), the save dialog's refusal of a missing folder, and a picture after a real check.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>

#include "gui/gui_support.h"
#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_display.h"
#include "gui/qt/qt_support.h"
#include "gui/qt/qt_window.h"
#include "setup/setup.h"
#include "setup/state/catalog_world.h"
#include "support/makers/installation_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::ScriptedDialogs;
using test::utf8;

std::string text_of(const QString& text) { return text.toStdString(); }

Rect rect_of(const QRect& rect) { return Rect{rect.x(), rect.y(), rect.width(), rect.height()}; }

Row row_of(const std::string& component, const std::string& status) {
  Row row;
  row.component = component;
  row.status = status;
  return row;
}

// A core that the last check offers for installation alone.
Row installable(const std::string& component) {
  Row row = row_of(component, "not_installed");
  row.available_version = "1.2.3";
  row.channel = "stable";
  row.signed_manifest = "envelope";
  return row;
}

class QtWindowTest : public testing::Test {
 protected:
  // A shown window whose first check has ended. Without directories that check fails at once
  // (no portal is asked); its warning box is forgotten.
  std::unique_ptr<QtWindow> open_idle(Config config = {}) {
    auto window =
        std::make_unique<QtWindow>(std::move(config), test::dev_release_public_text(), &dialogs_);
    window->window->show();
    test::wait_idle(*window);
    test::settle();
    dialogs_.shown.clear();
    return window;
  }

  // A `Setup` of two empty directories holding `rows`, as a check would have left it.
  std::shared_ptr<lumaret::Setup> setup_with(std::vector<Row> rows) {
    Config config;
    config.install_dir = dir_ / "program";
    config.data_dir = dir_ / "data";
    fs::create_directories(config.install_dir);
    fs::create_directories(config.data_dir);
    auto setup = std::make_shared<lumaret::Setup>(config, test::dev_release_public_text());
    setup->rows = std::move(rows);
    return setup;
  }

  // Draws a check that offers a shell update (the main button's work) and the calendar core on
  // its own, an updater update and, to an account with testing access, the channel selector.
  void show_offers(QtWindow& window) {
    Window& model = window.model();
    model.updater_row = row_of("updater", "update");
    model.account.verification = "server_verified";
    model.account.testing_access = "allowed";
    model.setup = setup_with({row_of("shell", "update"), installable("calendar")});
    model.setup->rows[0].actionable = true;
    model.render();
    test::settle();
  }

  static std::string cell(const QtWindow& window, int row, int column) {
    const QTableWidgetItem* item = window.list->item(row, column);
    return item ? text_of(item->text()) : "<no item>";
  }

  ScriptedDialogs dialogs_;
  test::TempDir dir_;
};

// Every placed control where the model's layout puts it; the channel box keeps its closed
// height, the install buttons lie over their rows.
void expect_laid_out(const QtWindow& window) {
  const Layout layout = window.model().layout(window.window->width(), window.window->height());
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const auto control = static_cast<Control>(i);
    if (control == Control::install_schedule_button ||
        control == Control::install_calendar_button) {
      continue;
    }
    Rect expected = layout[control];
    if (control == Control::channel_box) expected.height = kChannelClosedHeight;
    const Rect actual = rect_of(window.widget(control)->geometry());
    EXPECT_EQ(actual, expected) << "control " << i << " at " << actual.x << "," << actual.y << " "
                                << actual.width << "x" << actual.height;
  }
}

TEST_F(QtWindowTest, LaysOutItsControlsAsTheModelSays) {
  const auto window = open_idle();
  const QSize borders = window->window->frameGeometry().size() - window->window->size();
  EXPECT_EQ(window->window->frameGeometry().size(), QSize(950, 610)) << "as it opened";
  EXPECT_EQ(window->window->minimumSize() + borders, QSize(940, 560));
  expect_laid_out(*window);

  window->window->QWidget::resize(1200, 700);  // a real resize of the frame
  test::settle();
  {
    SCOPED_TRACE("1200 x 700");
    expect_laid_out(*window);
    EXPECT_EQ(window->list->geometry(), QRect(18, 120, 1162, 406));
  }
  const int client = window->list->viewport()->width();
  EXPECT_EQ(window->list->columnWidth(3), client - 557);
  int total = 0;
  for (int column = 0; column < 5; ++column) total += window->list->columnWidth(column);
  EXPECT_EQ(total, client) << "the columns fill the list exactly";
  EXPECT_EQ(window->list->horizontalHeader()->sectionResizeMode(3), QHeaderView::Fixed);

  window->window->QWidget::resize(800, 400);
  test::settle();
  EXPECT_EQ(window->window->frameGeometry().size(), QSize(940, 560)) << "the frame's minimum";
  expect_laid_out(*window);
}

TEST_F(QtWindowTest, OpensInsideTheWorkAreaOfASmallScreen) {
  QScreen* small = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name() == QString::fromLatin1(test::kSmallScreen)) small = screen;
  }
  ASSERT_NE(small, nullptr);
  QtWindow window(Config{}, test::dev_release_public_text(), &dialogs_);
  window.window->setScreen(small);
  window.window->move(small->geometry().topLeft() + QPoint(300, 100));  // reaching off screen
  window.window->show();
  test::wait_idle(window);
  test::settle();
  const QRect area = small->availableGeometry();
  const QRect frame = window.window->frameGeometry();
  EXPECT_TRUE(area.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(frame.width(), 950) << "as wide as it opens";
  EXPECT_EQ(frame.height(), 600) << "no higher than the screen";
  const QSize borders = frame.size() - window.window->size();
  EXPECT_LE(window.window->minimumHeight() + borders.height(), 600);
  expect_laid_out(window);
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const QWidget* control = window.widget(static_cast<Control>(i));
    if (!control->isVisible()) continue;
    EXPECT_TRUE(window.window->rect().contains(control->geometry())) << "control " << i;
  }
}

TEST_F(QtWindowTest, DrawsWhatTheModelHolds) {
  const auto window = open_idle();
  Window& model = window->model();
  EXPECT_EQ(window->list->rowCount(), 0) << "no result yet";
  EXPECT_EQ(text_of(window->check_button->text()), "Проверить");
  EXPECT_EQ(text_of(window->account_label->text()), "Аккаунт: ещё не проверен");
  model.runtime_row = row_of("electron", "not_checked");
  model.account.email = "user@example.test";
  show_offers(*window);

  const WindowState& state = model.state();
  ASSERT_EQ(window->list->rowCount(), static_cast<int>(state.rows.size()));
  for (int row = 0; row < window->list->rowCount(); ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(cell(*window, row, column),
                utf8(state.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]))
          << row << "," << column;
    }
  }
  EXPECT_EQ(text_of(window->check_button->text()), "Обновить");
  EXPECT_EQ(text_of(window->account_label->text()),
            "Аккаунт: user@example.test; тестовый канал разрешён");
  EXPECT_TRUE(window->updater_download_button->isVisible());
  EXPECT_TRUE(window->channel_box->isVisible());
  EXPECT_EQ(window->list->y(), 154) << "under the channel box";
  EXPECT_TRUE(window->install_calendar_button->isVisible());
  EXPECT_FALSE(window->install_schedule_button->isVisible());
  EXPECT_EQ(text_of(window->window->windowTitle()), "Lumaret · Лаунчер 0.5.16");
  const std::string link = text_of(window->link->text());
  EXPECT_NE(link.find(">Пользовательское соглашение<"), std::string::npos) << link;
  EXPECT_NE(link.find(">Сайт Люмарет<"), std::string::npos) << link;
  window->link->linkActivated(QStringLiteral("0"));  // as a click on the first link reports it
  window->updater_download_button->click();
  ASSERT_EQ(dialogs_.of("open").size(), 2u);
  EXPECT_TRUE(dialogs_.of("open")[0].text.ends_with("/terms"));
  EXPECT_TRUE(dialogs_.of("open")[1].text.ends_with("/downloads"));

  window->channel_box->setCurrentIndex(1);
  window->channel_box->activated(1);  // as the user's choice reports it
  EXPECT_EQ(model.config.channel, "testing");
  EXPECT_TRUE(model.busy) << "a check on testing runs";
  test::wait_idle(*window);
}

TEST_F(QtWindowTest, InstallButtonsOnlyOverFullyVisibleCells) {
  const auto window = open_idle();
  Window& model = window->model();
  std::vector<Row> rows(12, row_of("shell", "up_to_date"));
  rows[0] = installable("calendar");
  model.setup = setup_with(rows);
  model.render();
  test::settle();

  // The first row that the bottom edge of the list cuts.
  const int viewport_height = window->list->viewport()->height();
  int cut = -1;
  for (int row = 0; row < window->list->rowCount(); ++row) {
    const QRect rect = window->list->visualRect(window->list->model()->index(row, 4));
    if (rect.bottom() >= viewport_height) {
      if (rect.top() < viewport_height) cut = row;
      break;
    }
  }
  ASSERT_GT(cut, 0) << "no row is cut at the bottom";
  rows[static_cast<std::size_t>(cut)] = installable("schedule");
  model.setup = setup_with(rows);
  model.render();
  test::settle();

  EXPECT_TRUE(window->install_calendar_button->isVisible());
  EXPECT_FALSE(window->install_schedule_button->isVisible()) << "its row is cut";
  const QRect first = window->list->visualRect(window->list->model()->index(0, 4));
  const QPoint at = window->list->viewport()->mapTo(window->window, first.topLeft());
  EXPECT_EQ(window->install_calendar_button->geometry(),
            QRect(at.x() + 5, at.y() + 1, first.width() - 10, first.height() - 2));

  window->list->verticalScrollBar()->setValue(1);  // one row down
  test::settle();
  EXPECT_TRUE(window->install_schedule_button->isVisible()) << "shown after the scroll";
  EXPECT_FALSE(window->install_calendar_button->isVisible()) << "its row went up under the header";

  window->list->verticalScrollBar()->setValue(0);
  test::settle();
  EXPECT_TRUE(window->install_calendar_button->isVisible());
  EXPECT_FALSE(window->install_schedule_button->isVisible());

  dialogs_.answers = {false};
  window->install_calendar_button->click();
  ASSERT_EQ(dialogs_.of("ask").size(), 1u) << "the click reached the model";
  EXPECT_NE(dialogs_.of("ask")[0].text.find("«Календарь»"), std::string::npos);
}

TEST_F(QtWindowTest, ARunningJobDisablesItsControlsAndShowsItsBytes) {
  QtWindow window(Config{}, test::dev_release_public_text(), &dialogs_);
  window.window->show();
  ASSERT_TRUE(window.model().busy) << "the first check starts with the window";
  EXPECT_EQ(text_of(window.status_label->text()), "Выполняется операция…");
  for (const Control control : job_controls()) {
    EXPECT_FALSE(window.widget(control)->isEnabled()) << control_id(control);
  }
  for (const QWidget* control :
       {static_cast<QWidget*>(window.list), static_cast<QWidget*>(window.link),
        static_cast<QWidget*>(window.updater_download_button)}) {
    EXPECT_TRUE(control->isEnabled());
  }
  for (QPushButton* button : {window.check_button, window.repair_button, window.backup_button}) {
    button->click();
  }
  EXPECT_TRUE(dialogs_.shown.empty()) << "disabled buttons ask nothing";

  // The job's events wait in Qt's queue until the loop runs: meanwhile a download reports.
  window.model().job_progress(
      std::make_unique<JobProgress>(JobProgress{"Загрузка: shell", ByteProgress{250, 1000}}));
  window.model().job_progress(
      std::make_unique<JobProgress>(JobProgress{std::nullopt, ByteProgress{250, 1000}}));
  EXPECT_TRUE(window.progress_bar->isVisibleTo(window.window));
  EXPECT_EQ(window.progress_bar->value(), window.progress_bar->maximum() / 4);
  EXPECT_EQ(text_of(window.status_label->text()), "Загрузка: shell");
  expect_laid_out(window);
  EXPECT_EQ(window.status_label->height(), 22) << "one line above the bar";
  const fs::path shots = fs::path(LUMARET_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  EXPECT_TRUE(
      window.window->grab().save(QString::fromStdString((shots / "progress.png").string()), "PNG"));

  test::wait_idle(window);
  test::settle();
  EXPECT_FALSE(window.progress_bar->isVisibleTo(window.window)) << "the result ends the bar";
  EXPECT_EQ(window.status_label->height(), 40);
  for (const Control control : job_controls()) {
    if (control == Control::channel_box || control == Control::install_schedule_button ||
        control == Control::install_calendar_button) {
      continue;  // hidden anyway
    }
    EXPECT_TRUE(window.widget(control)->isEnabled()) << control_id(control);
  }
  ASSERT_EQ(dialogs_.of("message").size(), 1u) << "the failed first check";
}

TEST_F(QtWindowTest, ClosingDuringACheckWaitsForItsEnd) {
  {
    QtWindow window(Config{}, test::dev_release_public_text(), &dialogs_);
    window.window->show();
    ASSERT_TRUE(window.model().busy);
    EXPECT_FALSE(window.window->close()) << "closing is refused while the job runs";
    EXPECT_TRUE(window.window->isVisible());
    EXPECT_EQ(text_of(window.status_label->text()), "Подождите: безопасно завершаем операцию…");
    test::wait_until([&] { return window.model().destroyed(); });
    EXPECT_FALSE(window.window->isVisible());
  }
  const auto idle = open_idle();
  EXPECT_TRUE(idle->window->close()) << "an idle window closes at once";
  EXPECT_TRUE(idle->model().destroyed());
}

TEST_F(QtWindowTest, DirectoryLinesShowBothEndsOfALongPathAndAllOfItAsTooltip) {
  Config config;
  config.install_dir = dir_ / "a-program-directory-whose-name-is-far-too-long-for-the-line" /
                       "and-deeper-still" / "program";
  const auto window = open_idle(config);
  const QString full = qs(w(config.install_dir.string()));
  const QString shown = window->program_label->text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Программа: "))) << text_of(shown);
  EXPECT_TRUE(shown.contains(u'…')) << text_of(shown);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/program"))) << text_of(shown);
  EXPECT_LE(QFontMetrics(window->program_label->font()).horizontalAdvance(shown),
            window->program_label->width());
  EXPECT_EQ(window->program_label->toolTip(), full);
  EXPECT_EQ(text_of(window->data_label->text()), "Данные: выберите каталог");
  EXPECT_TRUE(window->data_label->toolTip().isEmpty());

  window->window->QWidget::resize(2400, 700);  // room for all of it
  test::settle();
  EXPECT_EQ(window->program_label->text(), QStringLiteral("Программа: ") + full);
}

TEST_F(QtWindowTest, EveryCaptionFitsItsControl) {
  const auto window = open_idle();
  Window& model = window->model();
  model.updater_row = row_of("updater", "update");
  model.setup = setup_with({installable("schedule"), installable("calendar")});
  model.config.install_dir = dir_ / "program";
  model.render();
  test::settle();
  std::vector<QPushButton*> buttons = {window->check_button,
                                       window->launch_button,
                                       window->repair_button,
                                       window->diagnostics_button,
                                       window->backup_button,
                                       window->program_button,
                                       window->data_button,
                                       window->install_schedule_button,
                                       window->install_calendar_button,
                                       window->updater_download_button};
  for (const char16_t* caption : {u"Перейти на stable", u"Проверить снова", u"Установить"}) {
    window->check_button->setText(qs(caption));
    EXPECT_LE(window->check_button->sizeHint().width(), window->check_button->width())
        << utf8(caption);
  }
  window->check_button->setText(qs(model.state().check_caption));
  for (QPushButton* button : buttons) {
    ASSERT_TRUE(button->isVisible()) << text_of(button->text());
    EXPECT_LE(button->sizeHint().width(), button->width()) << text_of(button->text());
  }
  EXPECT_LE(window->link->sizeHint().width(), window->link->width());
}

// Sends a key to the widget with the focus, as the keyboard does: pressed, then released. Only
// the key's own events are handled (a job's report that is waiting stays queued).
void press_key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the focus";
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(target, &event);
  }
}

TEST_F(QtWindowTest, TheKeyboardMovesTheFocusInReadingOrderAndPressesButtons) {
  const auto window = open_idle();
  Window& model = window->model();
  show_offers(*window);
  QApplication::setActiveWindow(window->window);
  window->program_button->setFocus(Qt::TabFocusReason);
  test::settle();
  // Reading order; the hidden schedule button is passed over.
  const std::vector<QWidget*> order = {window->data_button,
                                       window->channel_box,
                                       window->install_calendar_button,
                                       window->list,
                                       window->launch_button,
                                       window->check_button,
                                       window->backup_button,
                                       window->repair_button,
                                       window->diagnostics_button,
                                       window->updater_download_button,
                                       window->link};
  for (QWidget* expected : order) {
    press_key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected)
        << "Tab; expected control " << expected->property("control_id").toInt();
  }
  // The link control moves through its two links before the focus leaves it, and wraps around.
  for (int tab = 0; tab < 4 && QApplication::focusWidget() == window->link; ++tab) {
    press_key(Qt::Key_Tab);
  }
  EXPECT_EQ(QApplication::focusWidget(), window->program_button);
  press_key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), window->link) << "Shift+Tab goes back";

  // Enter presses the main button where no button has the focus, else the focused button;
  // Space presses the focused button.
  struct Case {
    QWidget* focus;
    int key;
    std::string question_start;
  };
  for (const Case& c :
       {Case{window->list, Qt::Key_Return, "Закройте Люмарет перед обновлением"},
        Case{window->channel_box, Qt::Key_Enter, "Закройте Люмарет перед обновлением"},
        Case{window->repair_button, Qt::Key_Return, "Закройте Люмарет перед восстановлением"},
        Case{window->diagnostics_button, Qt::Key_Space, "Сохранить обезличенный"}}) {
    dialogs_.shown.clear();
    c.focus->setFocus(Qt::TabFocusReason);
    press_key(c.key);
    const auto asked = dialogs_.of("ask");
    ASSERT_EQ(asked.size(), 1u) << c.question_start;
    EXPECT_TRUE(asked[0].text.starts_with(c.question_start)) << asked[0].text;
  }
  EXPECT_FALSE(model.busy) << "every question was answered no";

  // While a job runs, keys start nothing.
  model.setup.reset();
  dialogs_.shown.clear();
  window->list->setFocus(Qt::TabFocusReason);
  press_key(Qt::Key_Return);  // a check: no question
  ASSERT_TRUE(model.busy);
  dialogs_.shown.clear();
  press_key(Qt::Key_Return);
  window->list->setFocus(Qt::TabFocusReason);
  press_key(Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), window->launch_button) << "a disabled button";
  EXPECT_EQ(QApplication::focusWidget(), window->updater_download_button);
  press_key(Qt::Key_Space);
  EXPECT_EQ(dialogs_.of("ask").size(), 0u);
  test::wait_idle(*window);
}

TEST_F(QtWindowTest, TheStateCellShowsItsWholeTextAsTooltip) {
  const auto window = open_idle();
  Window& model = window->model();
  Row damaged = row_of("shell", "damaged");
  damaged.stage = "local_integrity";
  damaged.detail = "Размер файла не совпадает с подписанным манифестом: resources/app/main.js";
  model.setup = setup_with({damaged});
  model.render();
  test::settle();
  const std::string whole =
      "Нужна починка — Размер файла не совпадает с подписанным манифестом: resources/app/main.js";
  ASSERT_GE(window->list->rowCount(), 1);
  EXPECT_EQ(text_of(window->list->item(0, kStateColumn)->toolTip()), whole);
  const QFontMetrics metrics(window->list->font());
  EXPECT_GT(metrics.horizontalAdvance(qs(w(whole))), window->list->columnWidth(kStateColumn))
      << "the column cuts it";
  // The tip the list shows for the cell, and none below the last row.
  const QRect cell = window->list->visualRect(window->list->model()->index(0, kStateColumn));
  EXPECT_EQ(text_of(window->list->model()->index(0, kStateColumn).data(Qt::ToolTipRole).toString()),
            whole);
  EXPECT_FALSE(window->list->indexAt(cell.center() + QPoint(0, 40 * cell.height())).isValid());
  for (int row = 1; row < window->list->rowCount(); ++row) {
    EXPECT_EQ(window->list->item(row, kStateColumn)->toolTip(),
              window->list->item(row, kStateColumn)->text());
  }
}

TEST_F(QtWindowTest, QtsOwnTextsAreRussian) {
  const auto box = question_box(nullptr, u"Заголовок", u"Вопрос?", Icon::question);
  EXPECT_EQ(text_of(box->button(QMessageBox::Yes)->text()), "Да");
  EXPECT_EQ(text_of(box->button(QMessageBox::No)->text()), "Нет");

  SaveRequest request;
  request.filters = {{u"ZIP (*.zip)", u"*.zip"}};
  request.file_name = u"a.zip";
  SaveDialog dialog(nullptr, request, [](QWidget*, const QString&) {});
  std::vector<std::string> texts = {text_of(dialog.windowTitle())};
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    texts.push_back(text_of(label->text()));
  for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
    texts.push_back(text_of(button->text()));
  }
  for (const char* english : {"Save As", "&Save", "Save", "Cancel",
                              "File &name:", "File name:", "Files of type:", "Look in:"}) {
    EXPECT_EQ(std::find(texts.begin(), texts.end(), english), texts.end()) << english;
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Сохранить как"), texts.end())
      << "the dialog's title";

  // Pictures of both, to be looked at.
  const fs::path shots = fs::path(LUMARET_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  box->adjustSize();
  dialog.resize(700, 450);
  EXPECT_TRUE(box->grab().save(QString::fromStdString((shots / "question.png").string()), "PNG"));
  EXPECT_TRUE(
      dialog.grab().save(QString::fromStdString((shots / "save-dialog.png").string()), "PNG"));
}

TEST_F(QtWindowTest, TheSaveDialogRefusesAMissingFolderAndOpensInItsStartFolder) {
  fs::create_directories(dir_ / "documents");
  SaveRequest request;
  request.filters = {{u"ZIP (*.zip)", u"*.zip"}};
  request.file_name = u"a.zip";
  request.default_extension = u"zip";
  request.start_directory = dir_ / "documents";
  std::vector<std::string> refused;
  SaveDialog dialog(nullptr, request, [&](QWidget* shown, const QString& folder) {
    EXPECT_EQ(shown, &dialog);
    refused.push_back(text_of(folder));
  });
  EXPECT_EQ(fs::path(dialog.directory().absolutePath().toStdString()), dir_ / "documents");
  EXPECT_EQ(fs::path(dialog.selectedFiles().value(0).toStdString()), dir_ / "documents" / "a.zip");

  // What the user types into the name field: a name below a folder that does not exist, as
  // a relative and as an absolute path, then one in an existing folder.
  auto* name_field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name_field, nullptr);
  name_field->setText(QStringLiteral("missing/b.zip"));
  dialog.accept();
  name_field->setText(QString::fromStdString((dir_ / "gone" / "c.zip").string()));
  dialog.accept();
  EXPECT_EQ(refused, (std::vector<std::string>{(dir_ / "documents" / "missing").string(),
                                               (dir_ / "gone").string()}));
  EXPECT_NE(dialog.result(), QDialog::Accepted) << "the dialog stays open";

  name_field->setText(QString::fromStdString((dir_ / "b.zip").string()));
  dialog.accept();
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(fs::path(dialog.selectedFiles().value(0).toStdString()), dir_ / "b.zip");
}

TEST_F(QtWindowTest, ACheckIsPhotographed) {
  test::PortalFixture portal;
  const test::Installation installation(dir_ / "world");
  test::sign_in(portal, installation.data_dir);
  test::publish_new(portal, "shell", "shell-payload", "2.0.1");
  test::republish(portal, installation, "schedule");
  test::republish(portal, installation, "calendar");
  const auto window = open_idle(installation.config("update"));
  ASSERT_TRUE(window->model().setup) << text_of(window->status_label->text());
  ASSERT_EQ(window->list->rowCount(), 5);
  EXPECT_EQ(cell(*window, 0, 3), "Есть обновление");

  const fs::path shots = fs::path(LUMARET_TEST_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const QPixmap picture = window->window->grab();
  EXPECT_EQ(picture.size(), window->window->size());
  EXPECT_TRUE(picture.save(QString::fromStdString((shots / "window.png").string()), "PNG"));
}

}  // namespace
}  // namespace lumaret
