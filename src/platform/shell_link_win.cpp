#include "platform/shell_link.h"

#include "platform/files.h"
#include "platform/win_util.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdio>

// Windows writes the shortcut with the system's own shell-link object: COM initialised
// apartment-threaded for the call (a thread already in another apartment is used as it is),
// an IShellLinkW given the target, working directory and icon, saved through IPersistFile.
// The save goes to a temporary name beside `file`, which is then moved over it, so a failed
// save leaves `file` as it was. The system's HRESULT of a failed step is recorded as the
// last error.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

// COM for the calling thread for one scope; uninitialised again only when this scope
// initialised it.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// One interface pointer, released when the scope ends.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface& operator*() const { return *pointer_; }
  void** out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

std::wstring wide_text(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

// A fresh name beside `file` for the save: ".lumaret-tmp-" and 32 hexadecimal digits of a new
// GUID.
std::optional<fs::path> temporary_name(const fs::path& file) {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  wchar_t name[13 + 32 + 1];
  int at = std::swprintf(name, sizeof name / sizeof name[0], L".lumaret-tmp-");
  for (std::size_t i = 0; i < sizeof guid; ++i) {
    at += std::swprintf(name + at, sizeof name / sizeof name[0] - static_cast<std::size_t>(at),
                        L"%02x", bytes[i]);
  }
  return file.parent_path() / name;
}

ShellLinkResult failed(ShellLinkResult result, HRESULT cause) {
  SetLastError(static_cast<DWORD>(cause));
  return result;
}

ShellLinkResult save_through(IShellLinkW& shell_link, const fs::path& file) {
  ComPointer<IPersistFile> persist;
  HRESULT result = shell_link.QueryInterface(IID_IPersistFile, persist.out());
  if (FAILED(result)) return failed(ShellLinkResult::not_saved, result);
  const std::optional<fs::path> temporary = temporary_name(file);
  if (!temporary) return failed(ShellLinkResult::not_saved, E_FAIL);
  result = persist->Save(temporary->c_str(), TRUE);
  if (FAILED(result)) {
    DeleteFileW(win::native_path(*temporary).c_str());
    return failed(ShellLinkResult::not_saved, result);
  }
  if (!replace(*temporary, file)) {
    const DWORD error = GetLastError();
    DeleteFileW(win::native_path(*temporary).c_str());
    SetLastError(error);
    return ShellLinkResult::not_saved;
  }
  return ShellLinkResult::saved;
}

}  // namespace

// The results of SetPath and SetWorkingDirectory are not judged: the shell-link object takes
// any text, and what it cannot use shows when the shortcut is opened.
ShellLinkResult save_shell_link(const ShellLink& link, const fs::path& file) {
  const ComApartment apartment;
  if (!apartment.usable()) return failed(ShellLinkResult::service_unavailable, apartment.result());
  ComPointer<IShellLinkW> shell_link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    shell_link.out());
  if (FAILED(result)) return failed(ShellLinkResult::not_created, result);
  shell_link->SetPath(wide_text(link.target).c_str());
  shell_link->SetWorkingDirectory(wide_text(link.working_directory).c_str());
  result = shell_link->SetIconLocation(wide_text(link.icon_location).c_str(), link.icon_index);
  if (FAILED(result)) return failed(ShellLinkResult::icon_refused, result);
  return save_through(*shell_link, file);
}

}  // namespace lumaret::platform
