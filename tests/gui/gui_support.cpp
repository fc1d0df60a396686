#include "gui/gui_support.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/portal/dev_keys.h"

namespace lumaret::test {

std::string utf8(const std::u16string& text) { return narrow(text); }

void ScriptedDialogs::message(const std::u16string& caption, const std::u16string& text,
                              Icon icon) {
  shown.push_back({"message", utf8(caption), utf8(text), icon});
}

bool ScriptedDialogs::ask(const std::u16string& caption, const std::u16string& text, Icon icon) {
  shown.push_back({"ask", utf8(caption), utf8(text), icon});
  if (answers.empty()) return false;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::choose_folder(const std::u16string& title) {
  shown.push_back({"folder", "", utf8(title), Icon::information});
  if (folders.empty()) return std::nullopt;
  auto answer = folders.front();
  folders.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(const SaveRequest& request) {
  shown.push_back({"save", "", utf8(request.file_name), Icon::information});
  save_requests.push_back(request);
  if (saves.empty()) return std::nullopt;
  auto answer = saves.front();
  saves.pop_front();
  return answer;
}

void ScriptedDialogs::open_address(const std::string& url) {
  shown.push_back({"open", "", url, Icon::information});
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::of(const std::string& kind) const {
  std::vector<Shown> result;
  for (const Shown& one : shown) {
    if (one.kind == kind) result.push_back(one);
  }
  return result;
}

std::vector<std::string> ScriptedDialogs::boxes() const {
  std::vector<std::string> texts;
  for (const Shown& one : of("message")) texts.push_back(one.text);
  return texts;
}

std::vector<std::string> ScriptedDialogs::failures() const {
  std::vector<std::string> texts;
  for (const Shown& one : of("message")) {
    if (one.icon == Icon::warning || one.icon == Icon::error) texts.push_back(one.text);
  }
  return texts;
}

void RecordingView::draw(const WindowState&, Parts drawn) {
  ++draws;
  parts |= drawn;
}

template <class Payload>
bool QueuedPoster::post(std::unique_ptr<Payload>& payload) {
  {
    const std::lock_guard lock(mutex_);
    if (refusing_) return false;
    reports_.emplace_back(std::move(payload));
  }
  arrived_.notify_all();
  return true;
}

bool QueuedPoster::post_done(std::unique_ptr<JobResult>& result) { return post(result); }

bool QueuedPoster::post_progress(std::unique_ptr<JobProgress>& progress) { return post(progress); }

void QueuedPoster::refuse() {
  const std::lock_guard lock(mutex_);
  refusing_ = true;
}

std::size_t QueuedPoster::queued() const {
  const std::lock_guard lock(mutex_);
  return reports_.size();
}

void QueuedPoster::deliver_until(Window& window, const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    Report report;
    {
      std::unique_lock lock(mutex_);
      if (!arrived_.wait_until(lock, guard, [&] { return !reports_.empty(); })) {
        ADD_FAILURE() << "the awaited state never came";
        return;
      }
      report = std::move(reports_.front());
      reports_.pop_front();
    }
    if (auto* result = std::get_if<std::unique_ptr<JobResult>>(&report)) {
      window.job_done(std::move(*result));
    } else {
      auto& progress = std::get<std::unique_ptr<JobProgress>>(report);
      if (progress->bytes) delivered_bytes.push_back(*progress->bytes);
      window.job_progress(std::move(progress));
    }
  }
}

ModelWindow::ModelWindow(Config config, Dialogs& dialogs)
    : window_(std::make_unique<Window>(std::move(config), dev_release_public_text(), view, dialogs,
                                       poster)) {}

ModelWindow::~ModelWindow() { window_.reset(); }

void ModelWindow::open() {
  window_->created();
  wait_idle();
}

void ModelWindow::wait_idle() {
  wait_until([&] { return !window_->busy; });
}

void ModelWindow::wait_until(const std::function<bool()>& done) {
  poster.deliver_until(*window_, done);
}

std::vector<std::string> row_texts(const WindowState& state, std::size_t row) {
  std::vector<std::string> texts;
  if (row >= state.rows.size()) return {"<no row>"};
  for (const std::u16string& text : state.rows[row]) texts.push_back(utf8(text));
  return texts;
}

}  // namespace lumaret::test
