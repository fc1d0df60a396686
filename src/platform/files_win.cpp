#include <winternl.h>

#include <climits>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/transient_retry.h"
#include "platform/win_util.h"

// Windows gives the guarantees of files.h with its own calls: share modes keep other openers
// out (share mode 0: error 32 for everyone else), MoveFileExW with MOVEFILE_WRITE_THROUGH
// returns only once the move is on disk, and a failed CopyFileW leaves no destination behind.
// Opening with FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it points to.
// `move` onto an existing name fails with the system's own 183 (ERROR_ALREADY_EXISTS) where
// the POSIX layer reports 80; callers only test for failure. A new file inherits the protection
// of its directory, so `Access` and the model of `create_replacement` change nothing here.
// Held directories are opened without delete sharing, so nobody renames or replaces them while
// they are held, and entries are created relative to the held handle (NtCreateFile with a root
// directory), so no name on the way is looked up again. Every path goes to the system in the
// spelling of `win::native_path`, the extended form once it is long. Windows refuses to move a
// file over a read-only one, to delete a read-only file and to open it for writing (a flush):
// each of those calls clears the attribute for itself and puts it back when it fails, and a
// copy, which CopyFileW gives its source's attributes, keeps a read-only attribute it got.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr DWORD kChunk = 1u << 20;  // bytes per WriteFile call
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

File open(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
  return win::file_of(CreateFileW(win::native_path(path).c_str(), access, share, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
}

bool fail_with(DWORD error) {
  SetLastError(error);
  return false;
}

// Forces a file that was just written by name (a copy) to stable storage. A read-only copy is
// writable for the flush only and keeps its attribute.
bool flush_by_name(const fs::path& path) {
  return win::with_read_only_cleared(win::native_path(path), true, [&] {
    const File file = open(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
    return file && FlushFileBuffers(win::handle_of(file));
  });
}

bool delete_once(const fs::path& path) {
  const std::wstring name = win::native_path(path);
  return win::with_read_only_cleared(name, false, [&] { return DeleteFileW(name.c_str()) != 0; });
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

namespace {

// Whether the reparse point `path` is a link, told by its tag; one whose tag cannot be read
// (it cannot be opened even to read its attributes) counts as a link.
bool reparse_link(const fs::path& path) {
  const win::Handle handle(CreateFileW(
      win::native_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const std::optional<win::Kind> kind = handle ? win::kind_of(handle.get()) : std::nullopt;
  return !kind || kind->link;
}

}  // namespace

std::optional<Attributes> attributes(const fs::path& path) {
  const DWORD value = GetFileAttributesW(win::native_path(path).c_str());
  if (value == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  Attributes result;
  result.directory = (value & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.reparse_point = (value & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparse_link(path);
  result.special = (value & FILE_ATTRIBUTE_DEVICE) != 0;
  return result;
}

// The handle may also read attributes, so the caller can take the new file's identity.
File create_new(const fs::path& path, Access) {
  if (fault::intercept(fault::Operation::create)) return {};
  return open(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, CREATE_NEW);
}

File create_replacement(const fs::path& path, const fs::path&) { return create_new(path); }

namespace {

constexpr DWORD kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;  // no delete: no rename

// Keeps `directory` only when it is a directory itself, not a link; else error 3.
File checked_directory(File directory) {
  if (!directory) return directory;
  const std::optional<win::Kind> kind = win::kind_of(win::handle_of(directory));
  if (!kind) return {};
  if ((kind->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || kind->link) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return directory;
}

// Opens or creates the entry `name` of the held directory `parent` by one NtCreateFile relative
// to its handle; a link is opened itself. The status of a failure is recorded as the Windows
// error number it stands for.
File open_in(const File& parent, const fs::path& name, ACCESS_MASK access, ULONG share,
             ULONG disposition, ULONG options) {
  std::wstring text = name.native();
  if (text.size() * sizeof(wchar_t) > USHRT_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  UNICODE_STRING unicode{bytes, bytes, text.data()};
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, &unicode, OBJ_CASE_INSENSITIVE, win::handle_of(parent),
                             nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  const NTSTATUS result = NtCreateFile(
      &handle, access | SYNCHRONIZE, &object, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (result < 0) {
    SetLastError(RtlNtStatusToDosError(result));
    return {};
  }
  return win::file_of(handle);
}

}  // namespace

File open_directory(const fs::path& path) {
  return checked_directory(win::file_of(CreateFileW(
      win::native_path(path).c_str(), kDirectoryAccess, kDirectoryShare, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
}

File enter_directory(const File& parent, const fs::path& name) {
  if (fault::intercept(fault::Operation::create)) return {};
  File directory =
      open_in(parent, name, kDirectoryAccess, kDirectoryShare, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
  if (!directory && GetLastError() == ERROR_DIRECTORY) SetLastError(ERROR_PATH_NOT_FOUND);
  return checked_directory(std::move(directory));
}

File create_new_in(const File& parent, const fs::path& name) {
  if (fault::intercept(fault::Operation::create)) return {};
  File file = open_in(parent, name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, FILE_CREATE,
                      FILE_NON_DIRECTORY_FILE);
  // The status of a taken name stands for 183; CreateFileW's CREATE_NEW reports it as 80.
  if (!file && GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
  return file;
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

bool seek(const File& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return fail_with(ERROR_NEGATIVE_SEEK);
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(win::handle_of(file), distance, nullptr, FILE_BEGIN) != 0;
}

// MOVEFILE_WRITE_THROUGH returns once the move is on disk, so the directory flush is part of
// the move; the seam is passed for it all the same, so both builds count the same operations.
bool replace(const fs::path& from, const fs::path& to) {
  const std::wstring target = win::native_path(to);
  const bool moved = retry_transient(fault::Operation::replace, [&] {
    return win::with_read_only_cleared(target, false, [&] {
      return MoveFileExW(win::native_path(from).c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
  });
  return moved && !fault::intercept(fault::Operation::flush);
}

bool move(const fs::path& from, const fs::path& to) {
  return retry_transient(fault::Operation::move, [&] {
    return MoveFileExW(win::native_path(from).c_str(), win::native_path(to).c_str(),
                       MOVEFILE_WRITE_THROUGH) != 0;
  });
}

namespace {

// One try of `copy_new`; a failed one leaves no file under `to`. CopyFileW copies the
// attributes (the Windows form of the permission bits) and follows a link in the source;
// callers hand it only checked regular files, and a link or a directory as source is refused
// here before anything is created.
bool copy_once(const fs::path& from, const fs::path& to) {
  const std::optional<Attributes> source = attributes(from);
  if (!source) return false;
  if (source->directory || source->reparse_point || source->special) {
    return fail_with(ERROR_INVALID_PARAMETER);
  }
  if (!CopyFileW(win::native_path(from).c_str(), win::native_path(to).c_str(), TRUE)) return false;
  if (flush_by_name(to)) return true;
  const DWORD error = GetLastError();
  delete_once(to);
  return fail_with(error);
}

// Which file `path` names itself (`win::file_number`).
std::optional<win::FileNumber> identity(const fs::path& path) {
  const File file =
      win::file_of(CreateFileW(win::native_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::nullopt;
  return win::file_number(win::handle_of(file));
}

}  // namespace

bool copy_new(const fs::path& from, const fs::path& to) {
  return retry_transient(fault::Operation::copy, [&] { return copy_once(from, to); });
}

bool same_file(const fs::path& a, const fs::path& b) {
  const auto first = identity(a);
  if (!first) return false;
  const auto second = identity(b);
  return second && *first == *second;
}

bool remove_file(const fs::path& path) {
  return retry_transient(fault::Operation::remove, [&] { return delete_once(path); });
}

bool remove_directory(const fs::path& path) {
  const std::wstring name = win::native_path(path);
  return retry_transient(fault::Operation::remove, [&] {
    return win::with_read_only_cleared(name, false,
                                       [&] { return RemoveDirectoryW(name.c_str()) != 0; });
  });
}

bool create_directory(const fs::path& path) {
  if (fault::intercept(fault::Operation::create)) return false;
  return CreateDirectoryW(win::native_path(path).c_str(), nullptr) != 0;
}

namespace {

// A name surrogate (symbolic link, junction, mounted folder) stands for another name: it is
// removed itself and never entered. Other reparse points (cloud files) are what they seem.
bool name_surrogate(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(found.dwReserved0);
}

// One removal of a tree; remembers the first failure and goes on.
class TreeRemoval {
 public:
  void remove(const fs::path& path, const WIN32_FIND_DATAW& found) {
    const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory && !name_surrogate(found)) {
      if (!empty(path)) return;
    }
    const std::wstring name = win::native_path(path);
    const bool removed = retry_transient(fault::Operation::remove, [&] {
      return win::with_read_only_cleared(name, false, [&] {
        return (directory ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str())) != 0;
      });
    });
    if (!removed) note(GetLastError());
  }

  bool succeeded() const {
    if (first_error_ != 0) SetLastError(first_error_);
    return first_error_ == 0;
  }

 private:
  // Removes every entry of the directory; false when it could not be listed.
  bool empty(const fs::path& directory) {
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(win::native_path(directory / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      note(GetLastError());
      return false;
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") entries.push_back(found);
    } while (FindNextFileW(search, &found));
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
      note(ended);
      return false;
    }
    for (const WIN32_FIND_DATAW& entry : entries) remove(directory / entry.cFileName, entry);
    return true;
  }

  void note(DWORD error) {
    if (first_error_ == 0) first_error_ = error;
  }

  DWORD first_error_ = 0;
};

}  // namespace

bool remove_tree(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(win::native_path(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  FindClose(search);
  TreeRemoval removal;
  removal.remove(path, found);
  return removal.succeeded();
}

// The exclusive mode shares nothing but deletion: every other open is refused (error 32), while
// a holder that has made sure nobody else holds the file may delete it without first letting
// go (the file goes when its last handle closes).
File open_lock_file(const fs::path& path, bool exclusive) {
  return open(path, GENERIC_READ | GENERIC_WRITE, exclusive ? FILE_SHARE_DELETE : kShareAll,
              OPEN_ALWAYS);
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
