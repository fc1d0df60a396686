#include "platform/last_error.h"
#include "platform/process_list.h"
#include "platform/win_util.h"

#include <tlhelp32.h>

// Windows lists processes with a Toolhelp snapshot (CreateToolhelp32Snapshot, then
// Process32FirstW for the first entry and Process32NextW for the others) and tells a process's
// executable through OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION and
// QueryFullProcessImageNameW. A process that cannot be opened (another user's, a protected
// one) counts as not opened; one that opens but whose image cannot be read counts as opened
// without a path. The listed name is the executable's file name in full.

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

// What the listing's opaque handle points to: the snapshot and whether its first entry has
// been read.
struct Snapshot {
  win::Handle handle;
  bool started = false;
};

Snapshot* snapshot(void* handle) { return static_cast<Snapshot*>(handle); }

}  // namespace

std::optional<ProcessList> ProcessList::open() {
  win::Handle handle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!handle) return std::nullopt;
  return ProcessList(new Snapshot{std::move(handle)});
}

ProcessList::ProcessList(ProcessList&& other) noexcept : handle_(other.handle_) {
  other.handle_ = nullptr;
}

ProcessList& ProcessList::operator=(ProcessList&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

ProcessList::~ProcessList() { close(); }

void ProcessList::close() noexcept {
  delete snapshot(handle_);
  handle_ = nullptr;
}

// At the end Process32NextW itself records ERROR_NO_MORE_FILES, which is `kNoMoreFiles`.
bool ProcessList::next(ProcessEntry& entry) {
  Snapshot& list = *snapshot(handle_);
  PROCESSENTRY32W item{};
  item.dwSize = sizeof item;
  const BOOL read = list.started ? Process32NextW(list.handle.get(), &item)
                                 : Process32FirstW(list.handle.get(), &item);
  list.started = true;
  if (!read) return false;
  entry.id = item.th32ProcessID;
  const DWORD error = GetLastError();
  entry.executable_name = win::utf8(item.szExeFile).value_or(std::string());
  SetLastError(error);
  return true;
}

// A process that has ended since it was listed has an identifier the system no longer knows
// (error 87): it runs nothing any more, so it counts as opened without an image, as an ended
// process does on POSIX, and is never mistaken for one that may not be inspected.
ProcessImage inspect_process(std::uint32_t id) {
  const win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return ProcessImage{GetLastError() == ERROR_INVALID_PARAMETER, std::nullopt};
  const auto image = win::long_text([&process](wchar_t* buffer, DWORD capacity) {
    DWORD size = capacity;
    return QueryFullProcessImageNameW(process.get(), 0, buffer, &size) ? size : 0;
  });
  if (!image) return ProcessImage{true, std::nullopt};
  return ProcessImage{true, fs::path(*image)};
}

std::optional<std::uint32_t> process_session(std::uint32_t id) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(id, &session)) return std::nullopt;
  return session;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace lumaret::platform
