#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gui/dialogs.h"

namespace lumaret::win32 {

// The system's own boxes and dialogs of the Windows window, owned by one window (`owner`, set
// once it exists; null before: the boxes then have no owner). Every call is made on the window
// thread, runs the dialog's modal loop and returns when the user has answered. None throws.
// On a Russian Windows the system's buttons read "Да"/"Нет".
class Win32Dialogs : public Dialogs {
 public:
  void set_owner(HWND owner) { owner_ = owner; }

  // `MessageBoxW` with one OK button and the icon.
  void message(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  // `MessageBoxW` with `MB_YESNO`; true only for `IDYES`.
  bool ask(const std::u16string& caption, const std::u16string& text, Icon icon) override;
  // `SHBrowseForFolderW` over the whole namespace (`BIF_RETURNONLYFSDIRS`, `BIF_EDITBOX`,
  // `BIF_NEWDIALOGSTYLE`), its answer converted with `SHGetPathFromIDListW` into 260
  // characters. Nothing when cancelled or when the choice is no file-system folder. Needs COM
  // initialised as a single-threaded apartment on this thread.
  std::optional<std::filesystem::path> choose_folder(const std::u16string& title) override;
  // `GetSaveFileNameW` with the request's filters, preset name, default extension, start
  // folder and buffer, `OFN_PATHMUSTEXIST` (a folder that does not exist is refused in the
  // dialog), `OFN_OVERWRITEPROMPT` when asked for, and `OFN_NOCHANGEDIR`. Nothing when
  // cancelled or when the answer does not fit the buffer.
  std::optional<std::filesystem::path> save_file(const SaveRequest& request) override;
  // `ShellExecuteW` "open" of the address; the result is not examined.
  void open_address(const std::string& url) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace lumaret::win32
