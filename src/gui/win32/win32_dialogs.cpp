#include "gui/win32/win32_dialogs.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "gui/shown_text.h"

namespace lumaret::win32 {
namespace {

const wchar_t* wc(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

UINT icon_flag(Icon icon) {
  switch (icon) {
    case Icon::information:
      return MB_ICONINFORMATION;
    case Icon::question:
      return MB_ICONQUESTION;
    case Icon::warning:
      return MB_ICONWARNING;
    case Icon::error:
      return MB_ICONERROR;
  }
  return 0;
}

// Frees memory the shell allocated, on every path.
struct TaskMemory {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// "label\0pattern\0...\0\0", as the dialog reads its type list.
std::wstring filter_text(const std::vector<FileFilter>& filters) {
  std::wstring text;
  for (const FileFilter& filter : filters) {
    text += wc(filter.label);
    text.push_back(L'\0');
    text += wc(filter.pattern);
    text.push_back(L'\0');
  }
  text.push_back(L'\0');
  return text;
}

}  // namespace

void Win32Dialogs::message(const std::u16string& caption, const std::u16string& text, Icon icon) {
  MessageBoxW(owner_, wc(text), wc(caption), MB_OK | icon_flag(icon));
}

bool Win32Dialogs::ask(const std::u16string& caption, const std::u16string& text, Icon icon) {
  return MessageBoxW(owner_, wc(text), wc(caption), MB_YESNO | icon_flag(icon)) == IDYES;
}

std::optional<std::filesystem::path> Win32Dialogs::choose_folder(const std::u16string& title) {
  BROWSEINFOW info{};
  info.hwndOwner = owner_;
  info.lpszTitle = wc(title);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  const std::unique_ptr<ITEMIDLIST, TaskMemory> chosen(SHBrowseForFolderW(&info));
  if (!chosen) return std::nullopt;
  // A folder deeper than MAX_PATH is a choice like any other: the longest path the system has.
  std::vector<wchar_t> buffer(32768, L'\0');
  if (!SHGetPathFromIDListEx(chosen.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                             GPFIDL_DEFAULT)) {
    return std::nullopt;
  }
  return std::filesystem::path(buffer.data());
}

std::optional<std::filesystem::path> Win32Dialogs::save_file(const SaveRequest& request) {
  if (request.buffer_chars <= request.file_name.size()) return std::nullopt;
  std::vector<wchar_t> buffer(request.buffer_chars, L'\0');
  std::copy(request.file_name.begin(), request.file_name.end(), buffer.begin());
  const std::wstring filters = filter_text(request.filters);
  const std::wstring initial = request.start_directory.native();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner_;
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  dialog.lpstrDefExt = request.default_extension.empty() ? nullptr : wc(request.default_extension);
  dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER |
                 (request.overwrite_prompt ? OFN_OVERWRITEPROMPT : 0);
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;  // cancelled, or the name did not fit
  return std::filesystem::path(buffer.data());
}

void Win32Dialogs::open_address(const std::string& url) {
  const std::u16string address = w(url);
  ShellExecuteW(nullptr, L"open", wc(address), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace lumaret::win32
