#pragma once

#include <functional>
#include <memory>

#include <QFileDialog>
#include <QString>

#include "gui/dialogs.h"

class QMessageBox;
class QWidget;

namespace lumaret {

// The dialogs of the desktop: Qt's message boxes and file dialogs, owned by the given window
// (null: no owner, before there is a window), and Qt's URL opener. Questions have the buttons
// "Да" and "Нет"; the file dialogs show Qt's own Russian texts (`install_russian_translations`).
// On a platform without a screen (Qt's "offscreen" and "minimal"), where nobody could ever
// answer a box, each box is written to standard error as "caption: text" and answered with
// No or Cancel at once. Needs a QApplication; window thread only.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* owner) : owner_(owner) {}
  void message(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  bool ask(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  std::optional<std::filesystem::path> choose_folder(const std::u16string& title) override;
  std::optional<std::filesystem::path> save_file(const SaveRequest& request) override;
  void open_address(const std::string& url) override;

 private:
  QWidget* owner_;
};

// The save dialog: a file name in a folder that exists. A name whose folder is missing is
// refused as the Windows save dialog refuses it: `refuse` is given the dialog and the folder
// (to say so to the user) and the dialog stays open. Opens in the request's start folder with its
// preset name, filters and default extension. Window thread only.
class SaveDialog : public QFileDialog {
 public:
  SaveDialog(QWidget* owner, const SaveRequest& request,
             std::function<void(QWidget* dialog, const QString& folder)> refuse);
  void accept() override;

 private:
  std::function<void(QWidget*, const QString&)> refuse_;
};

// The Yes/No box of a question, its buttons reading "Да" and "Нет", not yet shown. Window
// thread only.
std::unique_ptr<QMessageBox> question_box(QWidget* owner, const std::u16string& caption,
                                          const std::u16string& text, Icon icon);

// Loads the Russian translations Qt ships ("qtbase_ru" from Qt's translations folder) into the
// running application, so Qt's own dialogs and buttons read Russian. False when they are not
// installed (Qt's texts then stay English). Needs a QApplication; main thread.
bool install_russian_translations();

// Writes a box as the line "caption: text" to standard error: the only report possible where
// no box can be shown. Needs no QApplication; any thread.
void write_box(const std::u16string& caption, const std::u16string& text);

}  // namespace lumaret
