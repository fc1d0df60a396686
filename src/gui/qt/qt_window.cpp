#include "gui/qt/qt_window.h"

#include <algorithm>
#include <new>
#include <utility>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTableWidget>

#include "core/errors.h"
#include "gui/qt/qt_dialogs.h"
#include "gui/qt/qt_display.h"
#include "gui/qt/qt_job_events.h"
#include "gui/shown_text.h"

namespace lumaret {

namespace {

constexpr char kClass[] = "LumaretUpdaterCppWindow";  // names the main widget
constexpr int kProgressSteps = 1000;                  // the bar's range, whatever the size

// The main widget. It hands every event to its view first, as long as one is attached.
class Frame : public QWidget {
 public:
  explicit Frame(QtWindow* owner) : owner_(owner) {}
  void detach() { owner_ = nullptr; }

 protected:
  bool event(QEvent* event) override {
    if (owner_ != nullptr && owner_->handle(event)) return true;
    return QWidget::event(event);
  }

 private:
  QtWindow* owner_;
};

QRect q_rect(const Rect& rect) { return QRect(rect.x, rect.y, rect.width, rect.height); }

Rect rect_of(const QRect& rect) { return Rect{rect.x(), rect.y(), rect.width(), rect.height()}; }

// The link control's text: two links, index 0 and 1, with the separator between them.
QString link_text() {
  QString separator = qs(kLinkSeparator);
  separator.replace(u' ', QStringLiteral("&nbsp;"));
  return QStringLiteral("<a href=\"0\">") + qs(kLinkTexts[0]) + QStringLiteral("</a>") + separator +
         QStringLiteral("<a href=\"1\">") + qs(kLinkTexts[1]) + QStringLiteral("</a>");
}

}  // namespace

QtWindow::QtWindow(Config config, std::string trust_key, Dialogs* dialogs) {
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
    if (dialogs == nullptr) {
      own_dialogs_ = std::make_unique<QtDialogs>(window);
      dialogs = own_dialogs_.get();
    }
    model_ =
        std::make_unique<Window>(std::move(config), std::move(trust_key), *this, *dialogs, *this);
  } catch (...) {
    delete window;
    throw;
  }
  model_->created();
}

QtWindow::~QtWindow() {
  model_.reset();  // waits for a running job, which may still post to the main widget
  static_cast<Frame*>(window)->detach();
  delete window;  // with every control and every event still posted to it
}

template <class Widget>
Widget* QtWindow::control(Control which) {
  Widget* created = nullptr;
  try {
    created = new Widget(window);
  } catch (const std::bad_alloc&) {
    throw Error("Не удалось создать элемент интерфейса");
  }
  if constexpr (requires { created->setText(QString()); })
    created->setText(qs(control_text(which)));
  created->setFont(font);
  created->setProperty("control_id", control_id(which));
  created->setGeometry(0, 0, 0, 0);
  controls_[static_cast<std::size_t>(which)] = created;
  return created;
}

void QtWindow::create_controls() {
  // Where the window's face is not installed (every Linux desktop), the sans-serif face with
  // its widths takes its place, so that the captions fit the buttons the layout gives them.
  QFont::insertSubstitutions(
      qs(kFontFace),
      {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  font = QFont(qs(kFontFace));
  font.setPixelSize(kFontPixels);
  window->setFont(font);

  program_label = control<QLabel>(Control::program_label);
  data_label = control<QLabel>(Control::data_label);
  program_button = control<QPushButton>(Control::program_button);
  data_button = control<QPushButton>(Control::data_button);

  channel_box = control<QComboBox>(Control::channel_box);
  channel_box->setEditable(false);  // a drop-down list only
  for (const char16_t* entry : kChannelEntries) channel_box->addItem(qs(entry));
  channel_box->setCurrentIndex(0);
  channel_box->hide();

  list = control<QTableWidget>(Control::list);
  list->setColumnCount(static_cast<int>(kColumnHeaders.size()));
  QStringList headers;
  for (const char16_t* header : kColumnHeaders) headers << qs(header);
  list->setHorizontalHeaderLabels(headers);
  for (int column = 0; column < list->columnCount(); ++column) {
    list->setColumnWidth(column, kCreatedColumnWidths[static_cast<std::size_t>(column)]);
  }
  QHeaderView* header = list->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Fixed);  // the user cannot resize the columns
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setMinimumSectionSize(1);
  list->verticalHeader()->setDefaultSectionSize(kListRowHeight);
  list->setShowGrid(true);
  list->setWordWrap(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setTabKeyNavigation(false);  // Tab leaves the list for the next control
  list->setFrameShape(QFrame::StyledPanel);
  QPalette palette = list->palette();  // the selection stays visible without the focus
  for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  }
  list->setPalette(palette);

  install_schedule_button = control<QPushButton>(Control::install_schedule_button);
  install_schedule_button->hide();
  install_calendar_button = control<QPushButton>(Control::install_calendar_button);
  install_calendar_button->hide();

  check_button = control<QPushButton>(Control::check_button);
  check_button->setDefault(true);
  launch_button = control<QPushButton>(Control::launch_button);
  repair_button = control<QPushButton>(Control::repair_button);
  diagnostics_button = control<QPushButton>(Control::diagnostics_button);
  backup_button = control<QPushButton>(Control::backup_button);
  status_label = control<QLabel>(Control::status_label);
  progress_bar = control<QProgressBar>(Control::progress_bar);
  progress_bar->setRange(0, kProgressSteps);
  progress_bar->setTextVisible(false);
  progress_bar->hide();
  account_label = control<QLabel>(Control::account_label);
  updater_download_button = control<QPushButton>(Control::updater_download_button);
  updater_download_button->hide();

  // The status line wraps at word boundaries; every static text begins at the top of its room.
  status_label->setWordWrap(true);
  for (QLabel* label : {program_label, data_label, status_label, account_label}) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }

  link = control<QLabel>(Control::link);
  link->setText(link_text());
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setFocusPolicy(Qt::TabFocus);
  link->setOpenExternalLinks(false);
  QObject::connect(link, &QLabel::linkActivated, window,
                   [this](const QString& href) { model_->link_clicked(href.toInt()); });

  for (QPushButton* button :
       {check_button, launch_button, diagnostics_button, repair_button, program_button, data_button,
        updater_download_button, backup_button, install_schedule_button, install_calendar_button}) {
    const int id = button->property("control_id").toInt();
    QObject::connect(button, &QPushButton::clicked, window,
                     [this, id] { model_->command(id, Window::Notification::clicked); });
  }
  for (std::size_t i = 1; i < kTabOrder.size(); ++i) {
    QWidget::setTabOrder(widget(kTabOrder[i - 1]), widget(kTabOrder[i]));
  }
  QObject::connect(channel_box, &QComboBox::activated, window,
                   [this](int index) { model_->select_channel(index); });
  // The install buttons follow their rows: after every scroll, and when the list's extent
  // changes (which also shows or hides a scroll bar and so changes the columns' room).
  for (QScrollBar* bar : {list->verticalScrollBar(), list->horizontalScrollBar()}) {
    QObject::connect(bar, &QScrollBar::valueChanged, window, [this] { place_install_buttons(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, window, [this] {
      fit_columns();
      place_install_buttons();
    });
  }
}

bool QtWindow::handle(QEvent* event) {
  if (!model_ || model_->destroyed()) return false;
  switch (event->type()) {
    case QEvent::Resize:
      lay_out();
      return false;
    case QEvent::Show:
      apply_minimum_size();
      return false;
    case QEvent::Close:
      model_->close();
      event->setAccepted(model_->destroyed());
      return true;
    case QEvent::KeyPress:
      return key_pressed(*static_cast<QKeyEvent*>(event));
    default:
      break;
  }
  if (event->type() == kJobProgress) {
    std::unique_ptr<JobProgress> progress =
        std::move(static_cast<JobProgressEvent*>(event)->progress);
    model_->job_progress(std::move(progress));
    return true;
  }
  if (event->type() == kJobDone) {
    std::unique_ptr<JobResult> result = std::move(static_cast<JobDoneEvent*>(event)->result);
    model_->job_done(std::move(result));
    return true;
  }
  return false;
}

bool QtWindow::post_done(std::unique_ptr<JobResult>& result) {
  try {
    QCoreApplication::postEvent(window, new JobDoneEvent(std::move(result)));
  } catch (const std::bad_alloc&) {
    return false;  // `result` was not moved: the event was never made
  }
  return true;
}

bool QtWindow::post_progress(std::unique_ptr<JobProgress>& progress) {
  try {
    QCoreApplication::postEvent(window, new JobProgressEvent(std::move(progress)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Enter that no control took (a focused button other than the main one, the list, the channel
// box): presses the focused button, or the main button when no button has the focus. A disabled
// button does nothing.
bool QtWindow::key_pressed(const QKeyEvent& key) {
  if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) return false;
  auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
  const bool ours = std::find(controls_.begin(), controls_.end(), focused) != controls_.end();
  (focused != nullptr && ours ? focused : check_button)->click();
  return true;
}

// The frame opens at 950 by 610 and may not be made smaller than 940 by 560, borders included,
// each no larger than the screen's work area, and opens inside that area; the borders are known
// once the frame is shown.
void QtWindow::apply_minimum_size() {
  const QSize borders = window->frameGeometry().size() - window->size();
  const QRect area = window->screen()->availableGeometry();
  const Rect work{area.x(), area.y(), area.width(), area.height()};
  const Size smallest = minimum_frame(work, 96);
  window->setMinimumSize(std::max(0, smallest.width - borders.width()),
                         std::max(0, smallest.height - borders.height()));
  if (!sized_) {
    const QPoint at = window->frameGeometry().topLeft();
    const Rect frame = fit_frame(Rect{at.x(), at.y(), kFrameWidth, kFrameHeight}, work);
    window->QWidget::resize(QSize(frame.width, frame.height) - borders);
    window->move(frame.x, frame.y);
  }
  sized_ = true;
}

void QtWindow::destroy() {
  window->hide();
  QCoreApplication::exit(0);
}

void QtWindow::draw(const WindowState& state, Parts parts) {
  if (parts & kLayoutPart) lay_out();
  if (parts & kDirectoriesPart) draw_directories();
  if (parts & kChannelPart) {
    channel_box->setCurrentIndex(state.channel_index);
    channel_box->setVisible(state.channel_visible);
  }
  if (parts & kListPart) draw_list();
  if (parts & kMainButtonPart) check_button->setText(qs(state.check_caption));
  if (parts & kUpdaterDownloadPart) {
    updater_download_button->setVisible(state.updater_download_visible);
  }
  if (parts & kAccountPart) account_label->setText(qs(state.account_line));
  if (parts & kStatusPart) status_label->setText(qs(state.status_line));
  if (parts & kProgressPart) {
    progress_bar->setVisible(state.progress.has_value());
    if (state.progress) {
      const double share =
          static_cast<double>(state.progress->done) / static_cast<double>(state.progress->total);
      progress_bar->setValue(static_cast<int>(share * kProgressSteps));
    }
  }
  if (parts & kEnabledPart) {
    for (const Control control : job_controls())
      widget(control)->setEnabled(state.enabled(control));
  }
  if (parts & (kInstallButtonsPart | kListPart)) place_install_buttons();
}

void QtWindow::lay_out() {
  if (!model_) return;
  const Layout layout = model_->layout(window->width(), window->height());
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const auto which = static_cast<Control>(i);
    if (which == Control::install_schedule_button || which == Control::install_calendar_button) {
      continue;  // placed over their rows
    }
    controls_[i]->setGeometry(q_rect(layout[which]));
  }
  const Rect box = layout[Control::channel_box];
  channel_box->setGeometry(box.x, box.y, box.width, kChannelClosedHeight);
  channel_box->setMaxVisibleItems(box.height / std::max(1, channel_box->fontMetrics().height()));
  fit_columns();
  draw_directories();
  place_install_buttons();
}

// The list's client width from its own size, so that it is right before Qt has laid the list
// out again: without the frame and a shown vertical scroll bar.
void QtWindow::fit_columns() {
  int client_width = list->width() - 2 * list->frameWidth();
  if (list->verticalScrollBar()->isVisibleTo(list)) {
    client_width -= list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
  }
  const std::array<int, 5> widths = column_widths(client_width);
  for (int column = 0; column < list->columnCount(); ++column) {
    list->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
  }
}

void QtWindow::draw_directories() {
  if (!model_) return;
  const auto draw_line = [](QLabel* label, const DirectoryLine& line) {
    const QFontMetrics metrics(label->font());
    const auto width_of = [&metrics](const std::u16string& text) {
      return metrics.horizontalAdvance(qs(text));
    };
    label->setText(qs(elide_middle(line.prefix, line.text, label->width(), width_of)));
    label->setToolTip(qs(line.tooltip));
  };
  draw_line(program_label, model_->state().program_line);
  draw_line(data_label, model_->state().data_line);
}

void QtWindow::draw_list() {
  const auto& rows = model_->state().rows;
  list->setRowCount(0);
  list->setRowCount(static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t column = 0; column < rows[i].size(); ++column) {
      list->setItem(static_cast<int>(i), static_cast<int>(column),
                    new QTableWidgetItem(qs(rows[i][column])));
    }
    list->item(static_cast<int>(i), kStateColumn)->setToolTip(qs(model_->state().row_tip(i)));
  }
}

void QtWindow::place_install_buttons() {
  if (!model_) return;
  place_install_button(install_schedule_button, model_->state().install_rows[0]);
  place_install_button(install_calendar_button, model_->state().install_rows[1]);
}

void QtWindow::place_install_button(QPushButton* button, const std::optional<std::size_t>& row) {
  if (!row || static_cast<int>(*row) >= list->rowCount()) return button->hide();
  // The cell, the header and the client area in the list's own coordinates.
  const QRect viewport = list->viewport()->geometry();
  const QRect cell = list->visualRect(list->model()->index(static_cast<int>(*row), kActionColumn))
                         .translated(viewport.topLeft());
  const int header_bottom = list->horizontalHeader()->geometry().bottom() + 1;
  const std::optional<Rect> place =
      install_button_rect(rect_of(cell), header_bottom, rect_of(viewport));
  if (!place) return button->hide();
  const QPoint at = list->mapTo(window, QPoint(place->x, place->y));
  button->setGeometry(at.x(), at.y(), place->width, place->height);
  button->show();
  button->raise();
  button->setEnabled(model_->state().enabled(Control::install_schedule_button));
}

}  // namespace lumaret
