#include <limits>

#include "platform/last_error.h"
#include "platform/system.h"
#include "platform/win_util.h"

// Windows answers with its own calls: GetEnvironmentVariableW, GetTempPathW (which ends the
// directory with a separator), GetModuleFileNameW, GetDiskFreeSpaceExW and an open of the
// directory for writing. A Windows program always has a desktop to show its window on.

namespace lumaret::platform {
namespace fs = std::filesystem;

std::optional<std::string> environment_variable(const std::string& name) {
  const std::optional<std::wstring> wide_name = win::wide(name);
  if (!wide_name) return std::nullopt;
  constexpr DWORD kCapacity = 32768;
  std::wstring value(kCapacity, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), kCapacity);
  // 0 with no error recorded is a variable that is set to the empty text.
  if (length == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
  if (length >= kCapacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return std::nullopt;
  }
  value.resize(length);
  return win::utf8(value);
}

bool display_available() { return true; }

LocalTime local_time() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// FILETIME counts 100-nanosecond intervals from 1601-01-01; the Unix epoch is 11644473600 s
// later.
LocalTime local_time(std::int64_t seconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;
  constexpr std::int64_t kLimit =
      (std::numeric_limits<std::int64_t>::max() / 10000000) - kEpochDifference;
  if (seconds < -kEpochDifference || seconds > kLimit) return {};
  const auto ticks = static_cast<std::uint64_t>((seconds + kEpochDifference) * 10000000);
  const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return {};
  }
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

fs::path temp_directory() {
  const auto directory = win::long_text(
      [](wchar_t* buffer, DWORD capacity) { return GetTempPathW(capacity, buffer); });
  return directory ? fs::path(*directory) : fs::path();
}

std::optional<fs::path> executable_path() {
  const auto path = win::long_text([](wchar_t* buffer, DWORD capacity) {
    return GetModuleFileNameW(nullptr, buffer, capacity);
  });
  if (!path) return std::nullopt;
  return fs::path(*path);
}

std::optional<std::uint64_t> free_space(const fs::path& directory) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(win::native_path(directory).c_str(), &available, nullptr, nullptr))
    return std::nullopt;
  return available.QuadPart;
}

namespace {

// Whether the directory opens with `access`: the system checks the rights the access asks for.
bool directory_opens_with(const fs::path& directory, DWORD access) {
  const DWORD attributes = GetFileAttributesW(win::native_path(directory).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  const win::Handle opened(CreateFileW(win::native_path(directory).c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  return static_cast<bool>(opened);
}

}  // namespace

bool directory_writable(const fs::path& directory) {
  return directory_opens_with(directory, GENERIC_WRITE);
}

bool subdirectory_creatable(const fs::path& directory) {
  return directory_opens_with(directory, FILE_ADD_SUBDIRECTORY);
}

}  // namespace lumaret::platform
