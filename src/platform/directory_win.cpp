#include "platform/directory.h"
#include "platform/win_util.h"

// Windows: FindFirstFileExW/FindNextFileW on the directory's pattern and DeleteFileW and
// RemoveDirectoryW, every path in the spelling of `win::native_path`, so a directory beyond
// MAX_PATH is listed and removed like any other. A reparse point's own attributes decide what it
// is removed as: RemoveDirectoryW removes a directory junction or link itself, DeleteFileW a
// file link; neither touches what it points to.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

class Search {
 public:
  explicit Search(HANDLE handle) : handle_(handle) {}
  ~Search() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool plain_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool removed_itself(const std::wstring& name, DWORD attributes) {
  return win::with_read_only_cleared(name, false, [&] {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemoveDirectoryW(name.c_str()) != 0;
    return DeleteFileW(name.c_str()) != 0;
  });
}

}  // namespace

std::optional<std::vector<fs::path>> list_directory(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  const Search search(FindFirstFileExW(win::native_path(path / L"*").c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
  std::vector<fs::path> names;
  if (search.get() == INVALID_HANDLE_VALUE) {
    // No entry at all (a drive's empty root has not even "." and ".."), or no directory.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return std::nullopt;
    const DWORD attributes = GetFileAttributesW(win::native_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      SetLastError(ERROR_DIRECTORY);
      return std::nullopt;
    }
    return names;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(search.get(), &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return names;
}

bool remove_tree(const fs::path& path) {
  const std::wstring name = win::native_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  DWORD first_error = ERROR_SUCCESS;
  if (plain_directory(attributes)) {
    const std::optional<std::vector<fs::path>> entries = list_directory(path);
    if (!entries) first_error = GetLastError();
    for (const fs::path& entry : entries.value_or(std::vector<fs::path>())) {
      if (!remove_tree(path / entry) && first_error == ERROR_SUCCESS) first_error = GetLastError();
    }
  }
  if (first_error == ERROR_SUCCESS && removed_itself(name, attributes)) return true;
  SetLastError(first_error == ERROR_SUCCESS ? GetLastError() : first_error);
  return false;
}

}  // namespace lumaret::platform
