#include "gui/window.h"

#include <algorithm>
#include <new>
#include <utility>

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>

#include "core/errors.h"
#include "gui/display.h"
#include "gui/display_tables.h"
#include "gui/job_events.h"
#include "setup/setup.h"

namespace lumaret {

namespace {

constexpr int kMinimumWidth = 900;  // the layout of smaller client areas is clipped, not squeezed
constexpr int kMinimumHeight = 480;
constexpr char kClass[] = "LumaretUpdaterCppWindow";  // names the main widget
constexpr int kFrameWidth = 950;
constexpr int kFrameHeight = 610;
constexpr int kMinimumFrameWidth = 940;
constexpr int kMinimumFrameHeight = 560;
constexpr int kStateColumn = 3;
constexpr int kActionColumn = 4;
constexpr std::array<int, 5> kCreatedColumnWidths = {195, 125, 125, 280, 112};
constexpr int kFixedColumnsWidth = 195 + 125 + 125 + 112;

// The main widget. It hands every event to its `Window` first, as long as one is attached.
class Frame : public QWidget {
 public:
  explicit Frame(Window* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

 protected:
  bool event(QEvent* event) override {
    if (owner_ != nullptr && owner_->handle(event)) return true;
    return QWidget::event(event);
  }

 private:
  Window* owner_;
};

bool granted(const AccountSummary& account) {
  return account.verification == "server_verified" && account.testing_access == "allowed";
}

std::string or_dash(const std::string& text) { return text.empty() ? "—" : text; }

std::u16string path_text(const std::filesystem::path& path) { return w(path.string()); }

}  // namespace

Window::Window(Config config, std::string trust_key, Dialogs& dialogs)
    : config(std::move(config)), trust_key(std::move(trust_key)), dialogs_(dialogs) {
  try {
    window = new Frame(this);
  } catch (const std::bad_alloc&) {
    throw Error("Не удалось открыть окно");
  }
  try {
    window->setObjectName(QString::fromLatin1(kClass));
    window->setWindowTitle(qs(title()));
    window->setMinimumSize(kMinimumFrameWidth, kMinimumFrameHeight);
    window->QWidget::resize(kFrameWidth, kFrameHeight);
    create_controls();
  } catch (...) {
    delete window;
    throw;
  }
  refresh_labels();
  resize(window->width(), window->height());
  start(Job::check, false, {}, {});
}

Window::~Window() {
  if (worker.joinable()) worker.join();
  static_cast<Frame*>(window)->detach();
  delete window;  // with every control and every event still posted to it
}

template <class Control>
Control* Window::control(const std::u16string& text, int id) {
  Control* created = nullptr;
  try {
    created = new Control(window);
  } catch (const std::bad_alloc&) {
    throw Error("Не удалось создать элемент интерфейса");
  }
  if constexpr (requires { created->setText(QString()); }) created->setText(qs(text));
  created->setFont(font);
  created->setProperty("control_id", id);
  created->setGeometry(0, 0, 0, 0);
  return created;
}

void Window::create_controls() {
  font = QFont(QStringLiteral("Segoe UI"));
  font.setPixelSize(16);
  window->setFont(font);

  program_label = control<QLabel>(u"", 0);
  data_label = control<QLabel>(u"", 0);
  program_button = control<QPushButton>(u"Каталог программы…", kProgramDir);
  data_button = control<QPushButton>(u"Каталог данных…", kDataDir);

  channel_box = control<QComboBox>(u"", kChannel);
  channel_box->setEditable(false);  // a drop-down list only
  channel_box->addItems({QStringLiteral("stable"), QStringLiteral("testing")});
  config.channel = "stable";
  channel_box->setCurrentIndex(0);
  channel_box->hide();

  list = control<QTableWidget>(u"", 0);
  list->setColumnCount(5);
  list->setHorizontalHeaderLabels({QStringLiteral("Компонент"), QStringLiteral("Установлено"),
                                   QStringLiteral("Доступно"), QStringLiteral("Состояние"),
                                   QStringLiteral("Действие")});
  for (int column = 0; column < 5; ++column) {
    list->setColumnWidth(column, kCreatedColumnWidths[column]);
  }
  QHeaderView* header = list->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Fixed);  // the user cannot resize the columns
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 10);
  list->setShowGrid(true);
  list->setWordWrap(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setFrameShape(QFrame::StyledPanel);
  QPalette palette = list->palette();  // the selection stays visible without the focus
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  }
  list->setPalette(palette);

  install_schedule_button = control<QPushButton>(u"Скачать", kInstallSchedule);
  install_schedule_button->hide();
  install_calendar_button = control<QPushButton>(u"Скачать", kInstallCalendar);
  install_calendar_button->hide();

  check_button = control<QPushButton>(u"Проверить", kCheck);
  check_button->setDefault(true);
  launch_button = control<QPushButton>(u"Запустить Люмарет", kLaunch);
  repair_button = control<QPushButton>(u"Починить", kRepair);
  diagnostics_button = control<QPushButton>(u"Диагностика…", kDiagnostics);
  backup_button = control<QPushButton>(u"Резервная копия…", kBackup);
  status_label = control<QLabel>(u"Подготовка…", 0);
  account_label = control<QLabel>(u"Аккаунт: ещё не проверен", 0);
  updater_download_button = control<QPushButton>(u"Скачать обновлятор с сайта", kUpdaterDownload);
  updater_download_button->hide();

  // Static texts wrap at word boundaries and begin at the top of their room.
  for (QLabel* label : {program_label, data_label, status_label, account_label}) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }

  link = control<QLabel>(
      u"<a href=\"0\">Пользовательское соглашение</a>&nbsp;&nbsp;·&nbsp;&nbsp;"
      u"<a href=\"1\">Сайт Люмарет</a>",
      kLink);
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setFocusPolicy(Qt::TabFocus);
  link->setOpenExternalLinks(false);
  QObject::connect(link, &QLabel::linkActivated, window,
                   [this](const QString& href) { link_clicked(href.toInt()); });

  for (QPushButton* button :
       {check_button, launch_button, diagnostics_button, repair_button, program_button, data_button,
        updater_download_button, backup_button, install_schedule_button, install_calendar_button}) {
    const int id = button->property("control_id").toInt();
    QObject::connect(button, &QPushButton::clicked, window,
                     [this, id] { command(id, Notification::clicked); });
  }
  QObject::connect(channel_box, &QComboBox::activated, window,
                   [this] { command(kChannel, Notification::selection_changed); });
  // The install buttons follow their rows: after every scroll, and when the list's extent
  // changes (which also shows or hides a scroll bar and so changes the columns' room).
  for (QScrollBar* bar : {list->verticalScrollBar(), list->horizontalScrollBar()}) {
    QObject::connect(bar, &QScrollBar::valueChanged, window,
                     [this] { position_install_buttons(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, window, [this] {
      fit_columns();
      position_install_buttons();
    });
  }
}

bool Window::handle(QEvent* event) {
  if (destroyed_ || list == nullptr || link == nullptr) return false;  // not yet complete
  switch (event->type()) {
    case QEvent::Resize:
      resize(window->width(), window->height());
      return false;
    case QEvent::Show:
      apply_minimum_size();
      return false;
    case QEvent::Close:
      close();
      event->setAccepted(destroyed_);
      return true;
    default:
      break;
  }
  if (event->type() == kJobProgress) {
    const std::unique_ptr<std::string> text =
        std::move(static_cast<JobProgressEvent*>(event)->text);
    if (text) status_label->setText(qs(w(*text)));
    return true;
  }
  if (event->type() == kJobDone) {
    std::unique_ptr<JobResult> result = std::move(static_cast<JobDoneEvent*>(event)->result);
    if (result) job_done(std::move(result));
    return true;
  }
  return false;
}

// The frame opens at 950 by 610 and may not be made smaller than 940 by 560, borders included;
// the borders are known once the frame is shown.
void Window::apply_minimum_size() {
  const QSize borders = window->frameGeometry().size() - window->size();
  window->setMinimumSize(std::max(0, kMinimumFrameWidth - borders.width()),
                         std::max(0, kMinimumFrameHeight - borders.height()));
  if (!sized_) window->QWidget::resize(QSize(kFrameWidth, kFrameHeight) - borders);
  sized_ = true;
}

void Window::close() {
  if (busy) {
    close_requested = true;
    status_label->setText(qs(u"Подождите: безопасно завершаем операцию…"));
    return;
  }
  destroy();
}

void Window::destroy() {
  destroyed_ = true;
  window->hide();
  QCoreApplication::exit(0);
}

std::array<int, 5> Window::column_widths(int client_width) {
  std::array<int, 5> widths = kCreatedColumnWidths;
  widths[kStateColumn] = std::max(client_width - kFixedColumnsWidth, 100);
  return widths;
}

void Window::resize(int width, int height) {
  if (list == nullptr || link == nullptr) return;
  const int W = std::max(width, kMinimumWidth);
  const int H = std::max(height, kMinimumHeight);
  const int Y = testing_access() ? 154 : 120;
  program_label->setGeometry(18, 46, W - 338, 22);
  program_button->setGeometry(W - 305, 42, 285, 30);
  data_label->setGeometry(18, 82, W - 338, 22);
  data_button->setGeometry(W - 305, 77, 285, 30);
  channel_box->setGeometry(18, 115, 145, 30);
  channel_box->setMaxVisibleItems(240 / std::max(1, channel_box->fontMetrics().height()));
  list->setGeometry(18, Y, W - 38, H - 174 - Y);
  launch_button->setGeometry(18, H - 158, 190, 36);
  check_button->setGeometry(220, H - 158, 170, 36);
  backup_button->setGeometry(W - 474, H - 158, 166, 36);
  repair_button->setGeometry(W - 300, H - 158, 112, 36);
  diagnostics_button->setGeometry(W - 180, H - 158, 160, 36);
  status_label->setGeometry(18, H - 111, W - 38, 40);
  account_label->setGeometry(18, H - 66, W - 38, 22);
  updater_download_button->setGeometry(18, H - 39, 220, 25);
  link->setGeometry(W - 440, 10, 420, 25);
  fit_columns();
  position_install_buttons();
}

int Window::list_client_width() const {
  int width = list->width() - 2 * list->frameWidth();
  if (list->verticalScrollBar()->isVisibleTo(list)) {
    width -= list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
  }
  return width;
}

void Window::fit_columns() {
  const std::array<int, 5> widths = column_widths(list_client_width());
  for (int column = 0; column < 5; ++column) list->setColumnWidth(column, widths[column]);
}

void Window::refresh_labels() {
  program_label->setText(qs(u"Программа: " + path_text(config.install_dir)));
  data_label->setText(qs(
      u"Данные: " + (config.data_dir.empty() ? u"выберите каталог" : path_text(config.data_dir))));
}

bool Window::testing_access() const { return granted(account); }

bool Window::can_install(const std::string& component) const {
  return !busy && setup && config.mode == "update" && setup->channel == config.channel &&
         (config.channel != "testing" || testing_access()) && setup->can_install_missing(component);
}

std::vector<Row> Window::display_rows() const {
  std::vector<Row> rows;
  if (setup) {
    rows = setup->rows;
  } else {
    for (const char* component : {"shell", "schedule", "calendar"}) {
      Row placeholder;
      placeholder.component = component;
      rows.push_back(std::move(placeholder));
    }
  }
  rows.push_back(runtime_row);
  rows.push_back(updater_row);
  return rows;
}

std::u16string Window::state_text(const Row& row) const {
  std::string text = state_name(row.status);
  if (row.reason == "updater_not_published") {
    text = "Не опубликован в этом канале";
  } else if (row.stage == "local_integrity" && !row.detail.empty()) {
    text += " — " + row.detail;
  } else if (!row.reason.empty()) {
    text += " — " + row.reason;
  }
  if (row.component == "electron" && row.status == "present" && row.integrity == "unconfirmed") {
    text = "Установлен; подписанный эталон недоступен";
  }
  if (can_install(row.component)) text = "Доступен для установки";
  return w(or_dash(text));
}

std::u16string Window::check_button_text() const {
  const std::vector<Row> rows = display_rows();
  if (rows.empty()) return u"Проверить снова";
  bool downgrade = false;
  bool work = false;
  for (const Row& row : rows) {
    if (!row.actionable) continue;
    downgrade = downgrade || row.status == "downgrade_available";
    work =
        work || row.status == "update" || (config.mode == "install" && row.status == "available");
  }
  if (downgrade) return u"Перейти на stable";
  if (!work) return u"Проверить снова";
  return config.mode == "install" ? u"Установить" : u"Обновить";
}

void Window::render() {
  if (testing_access()) {
    channel_box->show();
  } else {
    config.channel = "stable";
    channel_box->setCurrentIndex(0);
    channel_box->hide();
  }
  resize(window->width(), window->height());
  list->setRowCount(0);
  const std::vector<Row> rows = display_rows();
  list->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const Row& row = rows[static_cast<std::size_t>(i)];
    const std::u16string texts[] = {w(or_dash(component_name(row.component))),
                                    w(or_dash(row.installed_version)),
                                    w(or_dash(row.available_version)), state_text(row)};
    for (int column = 0; column < 4; ++column) {
      list->setItem(i, column, new QTableWidgetItem(qs(texts[column])));
    }
  }
  position_install_buttons();
  check_button->setText(qs(check_button_text()));
  updater_download_button->setVisible(updater_row.status == "update");
  std::string line = "Аккаунт: " + (account.email.empty() ? "не определён" : account.email);
  if (account.testing_access == "allowed") line += "; тестовый канал разрешён";
  account_label->setText(qs(w(line)));
}

void Window::position_install_buttons() {
  if (list == nullptr || install_schedule_button == nullptr || install_calendar_button == nullptr) {
    return;
  }
  place_install_button("schedule", install_schedule_button);
  place_install_button("calendar", install_calendar_button);
}

void Window::place_install_button(const std::string& component, QPushButton* button) {
  if (!can_install(component)) return button->hide();
  const auto found = std::find_if(setup->rows.begin(), setup->rows.end(),
                                  [&](const Row& row) { return row.component == component; });
  if (found == setup->rows.end()) return button->hide();
  const int index = static_cast<int>(found - setup->rows.begin());
  if (index >= list->rowCount()) return button->hide();
  // The cell in the list's own coordinates; it must lie below the header and inside the
  // client area, whole.
  const QRect viewport = list->viewport()->geometry();
  const QRect cell =
      list->visualRect(list->model()->index(index, kActionColumn)).translated(viewport.topLeft());
  const int header_bottom = list->horizontalHeader()->geometry().bottom() + 1;
  const bool visible = cell.isValid() && cell.top() >= header_bottom &&
                       cell.bottom() <= viewport.bottom() && cell.left() >= viewport.left() &&
                       cell.right() <= viewport.right() && cell.height() > 4;
  if (!visible) return button->hide();
  const QPoint at = list->mapTo(window, cell.topLeft());
  button->setGeometry(at.x() + 5, at.y() + 1, cell.width() - 10, cell.height() - 2);
  button->show();
  button->raise();
  button->setEnabled(!busy);
}

std::vector<QWidget*> Window::job_controls() const {
  return {check_button,
          launch_button,
          repair_button,
          diagnostics_button,
          backup_button,
          program_button,
          data_button,
          channel_box,
          install_schedule_button,
          install_calendar_button};
}

void Window::message(const std::string& text, Icon icon) {
  dialogs_.message(window, title(), w(text), icon);
}

bool Window::ask(const std::u16string& question, Icon icon) {
  return dialogs_.ask(window, title(), question, icon);
}

}  // namespace lumaret
