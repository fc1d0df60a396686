#include "platform/held_file.h"
#include "platform/last_error.h"
#include "platform/win_util.h"

// Windows keeps writers out itself: a file opened here shares only reading, so while the
// handle is held every attempt to open it for writing, to delete or to rename it fails with
// error 32. The identities stay useful as a second check. A file's identity is its volume's
// serial number, its file number (`win::file_number`: 128 bits where the file system has
// them), its size and its last write time in 100-nanosecond units.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 100-nanosecond ticks between 1601-01-01 (the system's epoch) and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

std::uint64_t joined(DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; }

std::optional<FileIdentity> identity_of(HANDLE handle) {
  const std::optional<win::FileNumber> number = win::file_number(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!number || !GetFileInformationByHandle(handle, &info)) return std::nullopt;
  const auto ticks = static_cast<std::int64_t>(joined(info.ftLastWriteTime.dwHighDateTime,
                                                      info.ftLastWriteTime.dwLowDateTime)) -
                     kUnixEpochTicks;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return FileIdentity{number->volume, number->low, joined(info.nFileSizeHigh, info.nFileSizeLow),
                      seconds,        rest * 100,  number->high};
}

}  // namespace

File open_shared_read(const fs::path& path) {
  File file = win::file_of(
      CreateFileW(win::native_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return file;
  const std::optional<win::Kind> kind = win::kind_of(win::handle_of(file));
  if (!kind) return {};
  if (kind->link) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);  // a link in the last component
    return {};
  }
  if (GetFileType(win::handle_of(file)) != FILE_TYPE_DISK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  return file;
}

std::optional<FileIdentity> identity(const File& file) { return identity_of(win::handle_of(file)); }

// Opened only to read attributes, with full sharing, so asking never disturbs another holder;
// FILE_FLAG_BACKUP_SEMANTICS lets a directory be described too.
std::optional<FileIdentity> identity(const fs::path& path) {
  const win::Handle handle(
      CreateFileW(win::native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  return identity_of(handle.get());
}

std::optional<std::size_t> read_some(const File& file, void* buffer, std::size_t size) {
  const DWORD chunk = size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD;
  DWORD got = 0;
  if (!ReadFile(win::handle_of(file), buffer, chunk, &got, nullptr)) return std::nullopt;
  return got;
}

}  // namespace lumaret::platform
