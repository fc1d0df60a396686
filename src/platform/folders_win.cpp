#include "platform/folders.h"

#include <memory>

#include "platform/win_util.h"

#include <knownfolders.h>
#include <shlobj.h>

// Windows sets "LOCALAPPDATA" and "APPDATA" itself for every user, so there is nothing to fall
// back to: a missing variable stays missing, and the callers use their relative defaults. The
// documents folder is the system's known folder, released with CoTaskMemFree on every path.

namespace lumaret::platform {

std::optional<std::filesystem::path> standard_folder(const std::string&) { return std::nullopt; }

std::optional<std::filesystem::path> documents_folder() {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &raw);
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
  if (FAILED(result) || raw == nullptr) return std::nullopt;
  return std::filesystem::path(raw);
}

}  // namespace lumaret::platform
