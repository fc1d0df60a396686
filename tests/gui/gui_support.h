#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs.h"

namespace lumaret {
class Window;
}

namespace lumaret::test {

// Every GUI test program runs one QApplication on Qt's offscreen platform (unless the
// environment names another platform), created before the first test and destroyed after the
// last; the locale's character handling is UTF-8 again afterwards, as in the updater.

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
    bool has_owner = false;
  };

  void message(QWidget* owner, const std::u16string& caption, const std::u16string& text,
               Icon icon) override;
  bool ask(QWidget* owner, const std::u16string& caption, const std::u16string& text,
           Icon icon) override;
  std::optional<std::filesystem::path> choose_folder(QWidget* owner,
                                                     const std::u16string& title) override;
  std::optional<std::filesystem::path> save_file(QWidget* owner,
                                                 const SaveRequest& request) override;
  void open_address(const std::string& url) override;

  // What was shown of one kind, in order.
  std::vector<Shown> of(const std::string& kind) const;

  std::deque<bool> answers;
  std::deque<std::optional<std::filesystem::path>> folders;
  std::deque<std::optional<std::filesystem::path>> saves;
  std::vector<Shown> shown;
  std::vector<SaveRequest> save_requests;
};

// Handles the window thread's events until `done` holds. A test that waits more than two
// minutes fails instead of hanging (a guard against a job that never ends, not a timing check).
void wait_until(const std::function<bool()>& done);

// Waits until the window's job (and any job its result started) has ended.
void wait_idle(const Window& window);

// Handles the events that are ready now (layout and scroll bar updates), without waiting.
void settle();

std::string utf8(const std::u16string& text);

}  // namespace lumaret::test
