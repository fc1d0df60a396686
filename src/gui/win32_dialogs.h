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

// The system's own boxes and dialogs of the Windows window. Every call is made on the window
// thread (the thread that owns `owner`), runs the dialog's modal loop and returns when the user
// has answered; `owner` may be null (no window yet). None of them throws.

// `MessageBoxW` with one OK button and the icon.
void message_box(HWND owner, const std::u16string& caption, const std::u16string& text,
                 Icon icon);

// `MessageBoxW` with `MB_YESNO`; true only for `IDYES`.
bool ask_box(HWND owner, const std::u16string& caption, const std::u16string& text, Icon icon);

// `SHBrowseForFolderW` over the whole namespace (`BIF_RETURNONLYFSDIRS`, `BIF_EDITBOX`,
// `BIF_NEWDIALOGSTYLE`), its answer converted with `SHGetPathFromIDListW` into 260 characters.
// Nothing when cancelled or when the choice is no file-system folder. Needs COM initialised as
// a single-threaded apartment on this thread.
std::optional<std::filesystem::path> choose_folder(HWND owner, const std::u16string& title);

// `GetSaveFileNameW` with the request's filters, preset name, default extension and buffer,
// `OFN_PATHMUSTEXIST` (a folder that does not exist is refused in the dialog),
// `OFN_OVERWRITEPROMPT` when asked for, and `OFN_NOCHANGEDIR`; it opens in the user's
// Documents folder. Nothing when cancelled or when the answer does not fit the buffer.
std::optional<std::filesystem::path> save_file(HWND owner, const SaveRequest& request);

// `ShellExecuteW` "open" of an address; the result is not examined.
void open_address(const std::string& url);

}  // namespace lumaret::win32
