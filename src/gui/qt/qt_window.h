#pragma once

#include <array>
#include <memory>
#include <string>

#include <QEvent>
#include <QFont>

#include "core/config.h"
#include "gui/dialogs.h"
#include "gui/jobs.h"
#include "gui/window.h"
#include "gui/window_layout.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QWidget;

namespace lumaret {

// The events a job posts to the window (QCoreApplication::postEvent from the worker thread).
// Each carries its payload; the window takes it over when the event arrives, and Qt frees an
// event (with its payload) that is never delivered.
inline constexpr QEvent::Type kJobDone = static_cast<QEvent::Type>(QEvent::User + 1);
inline constexpr QEvent::Type kJobProgress = static_cast<QEvent::Type>(QEvent::User + 2);

// The window of the Linux build: a thin Qt 6 Widgets view of the window model. It creates the
// controls with the model's ids, texts, font and layout, draws the model's state when told
// to, and forwards clicks, the channel selection, the links, closing and the jobs' events to
// the model. What it decides itself is only how Qt draws: the measured cells of the list (for
// the install buttons), the eliding of the directory lines by the font's metrics, and the
// combo box's own height (Qt's drop-down list is not part of its geometry).
//
// Window thread only (the thread of the QApplication). The worker posts to the main widget.
class QtWindow : public WindowView, public JobPoster {
 public:
  // Builds the window and its controls (not yet shown), then lets the model show the
  // directories and start its check job. Throws `Error` "Не удалось открыть окно" or "Не
  // удалось создать элемент интерфейса" when Qt cannot make them. With `dialogs` null the
  // window's own Qt dialogs are used; otherwise `dialogs` must outlive the window.
  QtWindow(Config config, std::string trust_key, Dialogs* dialogs = nullptr);
  // Waits for a running job, then destroys the controls.
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  Window& model() { return *model_; }
  const Window& model() const { return *model_; }

  // WindowView
  void draw(const WindowState& state, Parts parts) override;
  void destroy() override;
  // JobPoster (worker thread): posts the payload to the main widget; always taken over.
  bool post_done(std::unique_ptr<JobResult>& result) override;
  bool post_progress(std::unique_ptr<JobProgress>& progress) override;

  // The message handler of the main widget: resizing, closing, showing and the two job
  // events. True when the event was handled here.
  bool handle(QEvent* event);

  // The widget of a control.
  QWidget* widget(Control control) const { return controls_[static_cast<std::size_t>(control)]; }

  // The controls; the main widget owns them.
  QWidget* window = nullptr;
  QTableWidget* list = nullptr;
  QLabel* status_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* account_label = nullptr;
  QLabel* program_label = nullptr;
  QLabel* data_label = nullptr;
  QPushButton* check_button = nullptr;
  QComboBox* channel_box = nullptr;
  QLabel* link = nullptr;
  QPushButton* updater_download_button = nullptr;
  QPushButton* launch_button = nullptr;
  QPushButton* diagnostics_button = nullptr;
  QPushButton* repair_button = nullptr;
  QPushButton* backup_button = nullptr;
  QPushButton* program_button = nullptr;
  QPushButton* data_button = nullptr;
  QPushButton* install_schedule_button = nullptr;
  QPushButton* install_calendar_button = nullptr;
  QFont font;

 private:
  void create_controls();
  template <class Widget>
  Widget* control(Control which);
  void lay_out();
  void fit_columns();
  void draw_directories();
  void draw_list();
  void place_install_buttons();
  void place_install_button(QPushButton* button, const std::optional<std::size_t>& row);
  void apply_minimum_size();
  bool key_pressed(const QKeyEvent& key);

  std::unique_ptr<Dialogs> own_dialogs_;
  std::array<QWidget*, kControlCount> controls_{};
  std::unique_ptr<Window> model_;
  bool sized_ = false;  // the frame got its first size
};

}  // namespace lumaret
