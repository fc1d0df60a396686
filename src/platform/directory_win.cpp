#include "platform/directory.h"
#include "platform/win_util.h"

// Windows: FindFirstFileExW/FindNextFileW on the directory's pattern, in the spelling of
// `win::native_path`, so a directory beyond MAX_PATH is listed like any other.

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

}  // namespace lumaret::platform
