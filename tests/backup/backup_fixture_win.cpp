#include <filesystem>
#include <system_error>

#include "backup_fixture.h"
#include "platform/win_util.h"

namespace lumaret::test {

std::filesystem::path standard_unzip() {
  wchar_t directory[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(directory) / L"tar.exe";
}

// Wine 8 ships no tar.exe, and the build machine's bsdtar, a Unix program, gives a Windows
// process no handle to wait for.
std::optional<std::string> standard_unzip_unavailable() {
  std::error_code error;
  const std::filesystem::path tool = standard_unzip();
  if (!tool.empty() && std::filesystem::is_regular_file(tool, error)) return std::nullopt;
  return "this system has no tar.exe in its system directory (Wine 8 ships none), so the "
         "restore by a standard tool is shown on POSIX";
}

}  // namespace lumaret::test
