#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config.h"
#include "gui/dialogs.h"
#include "gui/jobs.h"
#include "gui/window.h"

namespace lumaret::test {

// Helpers for driving the window model without any toolkit: dialogs answered from a script, a
// view that records what it was told, and a poster whose reports the test thread (the window
// thread here) hands to the model.

// Dialogs that answer from a script and record what was shown. Questions are answered from
// `answers` (No once it is empty), the folder picker from `folders` and the save dialog from
// `saves` (cancelled once empty). Window thread only.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    std::string kind;     // "message", "ask", "folder", "save" or "open"
    std::string caption;  // UTF-8
    std::string text;     // UTF-8; the title of the folder picker, the address opened
    Icon icon = Icon::information;
  };

  void message(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  bool ask(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  std::optional<std::filesystem::path> choose_folder(const std::u16string& title) override;
  std::optional<std::filesystem::path> save_file(const SaveRequest& request) override;
  void open_address(const std::string& url) override;

  // What was shown of one kind, in order.
  std::vector<Shown> of(const std::string& kind) const;
  // The texts of the message boxes shown, in order.
  std::vector<std::string> boxes() const;
  // The texts of the warning and error boxes shown, in order: a failed job shows one.
  std::vector<std::string> failures() const;

  std::deque<bool> answers;
  std::deque<std::optional<std::filesystem::path>> folders;
  std::deque<std::optional<std::filesystem::path>> saves;
  std::vector<Shown> shown;
  std::vector<SaveRequest> save_requests;
};

// A view that remembers which parts it was told to draw and whether it was destroyed.
class RecordingView : public WindowView {
 public:
  void draw(const WindowState& state, Parts parts) override;
  void destroy() override { destroyed = true; }

  int draws = 0;
  Parts parts = 0;  // every part drawn so far
  bool destroyed = false;
};

// Keeps what jobs post in arrival order until the test delivers it; or refuses every post
// once `refuse` was called (the window is gone). Any thread posts; the test thread delivers.
class QueuedPoster : public JobPoster {
 public:
  bool post_done(std::unique_ptr<JobResult>& result) override;
  bool post_progress(std::unique_ptr<JobProgress>& progress) override;

  // Hands the posted reports to `window` in order until `done` holds, waiting for more when
  // none is there. A wait of more than two minutes fails the test (a guard against a job that
  // never ends, not a timing check).
  void deliver_until(Window& window, const std::function<bool()>& done);
  // The number of reports posted and not yet delivered.
  std::size_t queued() const;

  // Every later post fails, as when the window is gone.
  void refuse();

  // The byte reports delivered so far, in order.
  std::vector<ByteProgress> delivered_bytes;

 private:
  using Report = std::variant<std::unique_ptr<JobResult>, std::unique_ptr<JobProgress>>;
  template <class Payload>
  bool post(std::unique_ptr<Payload>& payload);

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Report> reports_;
  bool refusing_ = false;
};

// A window model with a recording view and a queued poster, on the given dialogs.
class ModelWindow {
 public:
  ModelWindow(Config config, Dialogs& dialogs);
  ~ModelWindow();

  Window* operator->() { return window_.get(); }
  Window& operator*() { return *window_; }
  const WindowState& state() const { return window_->state(); }

  // `Window::created`, then the first check's end.
  void open();
  // Delivers reports until no job runs (also one a result started).
  void wait_idle();
  void wait_until(const std::function<bool()>& done);

  RecordingView view;
  QueuedPoster poster;

 private:
  std::unique_ptr<Window> window_;
};

// The texts of one list row, UTF-8.
std::vector<std::string> row_texts(const WindowState& state, std::size_t row);

std::string utf8(const std::u16string& text);

}  // namespace lumaret::test
