#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/win_util.h"

// Windows gives the guarantees of files.h with its own calls: share modes keep other openers
// out (share mode 0: error 32 for everyone else), MoveFileExW with MOVEFILE_WRITE_THROUGH
// returns only once the move is on disk, and a failed CopyFileW leaves no destination behind.
// Opening with FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it points to.
// `move` onto an existing name fails with the system's own 183 (ERROR_ALREADY_EXISTS) where
// the POSIX layer reports 80; callers only test for failure.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr DWORD kChunk = 1u << 20;  // bytes per WriteFile call
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

File open(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
  return win::file_of(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool fail_with(DWORD error) {
  SetLastError(error);
  return false;
}

// Forces a file that was just written by name (a copy) to stable storage.
bool flush_by_name(const fs::path& path) {
  const File file = open(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  return file && FlushFileBuffers(win::handle_of(file));
}

}  // namespace

void File::close() {
  if (handle_ != kNoHandle) {
    const DWORD error = GetLastError();
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    SetLastError(error);
  }
  handle_ = kNoHandle;
}

std::optional<Attributes> attributes(const fs::path& path) {
  const DWORD value = GetFileAttributesW(path.c_str());
  if (value == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  Attributes result;
  result.directory = (value & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.reparse_point = (value & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  result.special = (value & FILE_ATTRIBUTE_DEVICE) != 0;
  return result;
}

// The handle may also read attributes, so the caller can take the new file's identity.
File create_new(const fs::path& path) {
  if (fault::intercept(fault::Operation::create)) return {};
  return open(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, CREATE_NEW);
}

bool write(const File& file, const void* data, std::size_t size) {
  if (fault::intercept(fault::Operation::write)) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const DWORD chunk = size < kChunk ? static_cast<DWORD>(size) : kChunk;
    DWORD written = 0;
    if (!WriteFile(win::handle_of(file), bytes, chunk, &written, nullptr)) return false;
    if (written == 0) return fail_with(ERROR_DISK_FULL);
    bytes += written;
    size -= written;
  }
  return true;
}

bool flush(const File& file) {
  if (fault::intercept(fault::Operation::flush)) return false;
  return FlushFileBuffers(win::handle_of(file)) != 0;
}

bool replace(const fs::path& from, const fs::path& to) {
  if (fault::intercept(fault::Operation::replace)) return false;
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool move(const fs::path& from, const fs::path& to) {
  if (fault::intercept(fault::Operation::move)) return false;
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// CopyFileW copies the attributes (the Windows form of the permission bits) and follows a
// link in the source; callers hand it only checked regular files, and a reparse point or a
// directory as source is refused here before anything is created.
bool copy_new(const fs::path& from, const fs::path& to) {
  if (fault::intercept(fault::Operation::copy)) return false;
  const std::optional<Attributes> source = attributes(from);
  if (!source) return false;
  if (source->directory || source->reparse_point || source->special) {
    return fail_with(ERROR_INVALID_PARAMETER);
  }
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return false;
  if (flush_by_name(to)) return true;
  const DWORD error = GetLastError();
  DeleteFileW(to.c_str());
  return fail_with(error);
}

bool remove_file(const fs::path& path) {
  if (fault::intercept(fault::Operation::remove)) return false;
  return DeleteFileW(path.c_str()) != 0;
}

bool remove_directory(const fs::path& path) {
  if (fault::intercept(fault::Operation::remove)) return false;
  return RemoveDirectoryW(path.c_str()) != 0;
}

File open_lock_file(const fs::path& path, bool exclusive) {
  return open(path, GENERIC_READ | GENERIC_WRITE, exclusive ? 0 : kShareAll, OPEN_ALWAYS);
}

bool lock_first_byte(const File& file) {
  OVERLAPPED at_zero{};
  return LockFileEx(win::handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &at_zero) != 0;
}

void unlock_first_byte(const File& file) {
  OVERLAPPED at_zero{};
  UnlockFileEx(win::handle_of(file), 0, 1, 0, &at_zero);
}

}  // namespace lumaret::platform
