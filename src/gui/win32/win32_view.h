#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/config.h"
#include "gui/dialogs.h"
#include "gui/jobs.h"
#include "gui/win32/win32_window.h"
#include "gui/window.h"

namespace lumaret {

// The Win32 view of the window model: a `NativeWindow` that draws the model's `WindowState`
// and forwards every input to the model, and the model's job poster, which hands the jobs'
// reports to the window thread as `kJobDone` and `kJobProgress` messages posted with
// `PostMessageW` (the window frees their payloads; a report that cannot be posted stays with
// the job, which frees it). It decides nothing about what the window shows: the model does.
//
// Window thread only (the thread that constructs it), except `post_done` and
// `post_progress`, which the worker thread calls.
class Win32View final : public WindowView, public JobPoster {
 public:
  // Creates the window for `config` with the release trust key text; its creation starts the
  // model's first check. `dialogs` must outlive the view. Throws the window's creation errors
  // (`win32::NativeWindow`).
  Win32View(Config config, std::string trust_key, Dialogs& dialogs);
  // Destroys the window if it still exists, then waits for a running job.
  ~Win32View() override;
  Win32View(const Win32View&) = delete;
  Win32View& operator=(const Win32View&) = delete;

  Window& model() { return model_; }
  win32::NativeWindow& native() { return native_; }
  const win32::NativeWindow& native() const { return native_; }
  HWND window() const { return native_.window(); }

  void draw(const WindowState& state, Parts parts) override;
  void destroy() override;
  bool post_done(std::unique_ptr<JobResult>& result) override;
  bool post_progress(std::unique_ptr<JobProgress>& progress) override;

 private:
  win32::Input input();
  void command(int id, int code);
  void lay_out();
  void draw_directory_lines(const WindowState& state);
  void draw_install_buttons(const WindowState& state);
  void draw_progress(const WindowState& state);

  // Where the worker posts; set when the window exists, before the first job starts. It
  // outlives the model, whose destruction waits for a job that may still post.
  std::atomic<HWND> target_{nullptr};
  // Made before the window, whose creation already reports to it.
  Window model_;
  win32::NativeWindow native_;
};

}  // namespace lumaret
