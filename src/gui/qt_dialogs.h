#pragma once

#include "gui/dialogs.h"

namespace lumaret {

// The dialogs of the desktop: Qt's message boxes and file dialogs and its URL opener.
// On a platform without a screen (Qt's "offscreen" and "minimal"), where nobody could ever
// answer a box, each box is written to standard error as "caption: text" and answered with
// No or Cancel at once. Needs a QApplication; window thread only.
class QtDialogs : public Dialogs {
 public:
  void message(QWidget* owner, const std::u16string& caption, const std::u16string& text,
               Icon icon) override;
  bool ask(QWidget* owner, const std::u16string& caption, const std::u16string& text,
           Icon icon) override;
  std::optional<std::filesystem::path> choose_folder(QWidget* owner,
                                                     const std::u16string& title) override;
  std::optional<std::filesystem::path> save_file(QWidget* owner,
                                                 const SaveRequest& request) override;
  void open_address(const std::string& url) override;
};

// Writes a box as the line "caption: text" to standard error: the only report possible where
// no box can be shown. Needs no QApplication; any thread.
void write_box(const std::u16string& caption, const std::u16string& text);

}  // namespace lumaret
