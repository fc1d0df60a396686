#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumaret {

// Everything the window shows or asks outside itself: message boxes, Yes/No questions, the
// folder picker, the save dialog, and addresses handed to the desktop's opener. The window
// model talks only to this interface, so tests answer it with a script; each view implements
// it with its toolkit's boxes, owned by its main window (or by none before there is one).
// Texts are UTF-16, as they are shown. Every call is made on the window thread and returns
// when the user has answered.

enum class Icon { information, question, warning, error };

// One entry of a save dialog's type list: the text the user sees and the pattern it selects.
struct FileFilter {
  std::u16string label;
  std::u16string pattern;
};

struct SaveRequest {
  std::vector<FileFilter> filters;
  std::u16string file_name;          // preset in the name field
  std::u16string default_extension;  // appended to a name without one; empty: none
  bool overwrite_prompt = false;     // ask before an existing file is chosen
  // The dialog opens in this folder (the user's documents); empty: the dialog's own choice.
  std::filesystem::path start_directory;
  // The longest answer the caller can take, in UTF-16 characters with the terminator; a
  // longer path is no answer.
  std::size_t buffer_chars = 260;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A box with one OK button.
  virtual void message(const std::u16string& caption, const std::u16string& text, Icon icon) = 0;

  // A Yes/No question ("Да"/"Нет"); true only for Yes.
  virtual bool ask(const std::u16string& caption, const std::u16string& text, Icon icon) = 0;

  // A folder of the file system, or nothing when the user cancels or picks something that is
  // not a file-system folder (or whose path does not fit 260 UTF-16 characters).
  virtual std::optional<std::filesystem::path> choose_folder(const std::u16string& title) = 0;

  // A file name to save to, or nothing when the user cancels. The dialog accepts only a name
  // whose folder exists (a missing folder is refused inside the dialog, which stays open) and
  // never changes the process's current directory (a relative program or data directory of the
  // command line must keep meaning what it meant).
  virtual std::optional<std::filesystem::path> save_file(const SaveRequest& request) = 0;

  // Hands the address to the desktop's opener; whether it opened is not reported.
  virtual void open_address(const std::string& url) = 0;
};

}  // namespace lumaret
