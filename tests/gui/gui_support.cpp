#include "gui/gui_support.h"

#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

#include "core/text.h"
#include "gui/window.h"
#include "support/temp_dir.h"

namespace lumaret::test {
namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    runtime_ = std::make_unique<TempDir>();  // mode 0700, as Qt wants its runtime directory
    setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 0);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  void TearDown() override {
    application_.reset();
    runtime_.reset();
  }

 private:
  static inline char name_[] = "gui-test";
  static inline char* argv_[] = {name_, nullptr};
  static inline int argc_ = 1;
  std::unique_ptr<TempDir> runtime_;
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::string utf8(const std::u16string& text) { return narrow(text); }

void ScriptedDialogs::message(QWidget* owner, const std::u16string& caption,
                              const std::u16string& text, Icon icon) {
  shown.push_back({"message", utf8(caption), utf8(text), icon, owner != nullptr});
}

bool ScriptedDialogs::ask(QWidget* owner, const std::u16string& caption, const std::u16string& text,
                          Icon icon) {
  shown.push_back({"ask", utf8(caption), utf8(text), icon, owner != nullptr});
  if (answers.empty()) return false;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::choose_folder(QWidget* owner,
                                                                    const std::u16string& title) {
  shown.push_back({"folder", "", utf8(title), Icon::information, owner != nullptr});
  if (folders.empty()) return std::nullopt;
  auto answer = folders.front();
  folders.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::save_file(QWidget* owner,
                                                                const SaveRequest& request) {
  shown.push_back({"save", "", utf8(request.file_name), Icon::information, owner != nullptr});
  save_requests.push_back(request);
  if (saves.empty()) return std::nullopt;
  auto answer = saves.front();
  saves.pop_front();
  return answer;
}

void ScriptedDialogs::open_address(const std::string& url) {
  shown.push_back({"open", "", url, Icon::information, false});
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::of(const std::string& kind) const {
  std::vector<Shown> result;
  for (const Shown& one : shown) {
    if (one.kind == kind) result.push_back(one);
  }
  return result;
}

void wait_until(const std::function<bool()>& done) {
  QTimer wake;  // wakes the wait now and then, so the guard is looked at
  wake.start(50);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) {
      ADD_FAILURE() << "the awaited state never came";
      return;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void wait_idle(const Window& window) {
  wait_until([&] { return !window.busy; });
}

void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace lumaret::test
