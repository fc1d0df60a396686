#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/process_list.h"

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProcFileLimit = 4096;
constexpr std::uint32_t kFileNotFound = 2;

DIR* directory(void* handle) { return static_cast<DIR*>(handle); }

// The process id named by a /proc entry; empty for every entry that is not a number.
std::optional<std::uint32_t> process_id(std::string_view name) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (name.empty() || error != std::errc() || end != name.data() + name.size()) {
    return std::nullopt;
  }
  return id;
}

fs::path proc_path(std::uint32_t id, const char* leaf) {
  return fs::path("/proc") / std::to_string(id) / leaf;
}

// The start of a small /proc file; empty when it cannot be read.
std::string read_small(const fs::path& path) {
  const File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::string text(kProcFileLimit, '\0');
  ssize_t got = 0;
  do {
    got = ::read(static_cast<int>(file.native()), text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// The command name between the first "(" and the last ")" of /proc/PID/stat: the name itself
// may contain parentheses.
std::string command_name(std::uint32_t id) {
  const std::string stat = read_small(proc_path(id, "stat"));
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return stat.substr(open + 1, close - open - 1);
}

// The last component of the first argument in /proc/PID/cmdline.
std::string first_argument_name(std::uint32_t id) {
  const std::string cmdline = read_small(proc_path(id, "cmdline"));
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  return first.substr(first.rfind('/') + 1);
}

}  // namespace

std::optional<ProcessList> ProcessList::open() {
  DIR* handle = ::opendir("/proc");
  if (handle == nullptr) {
    set_last_errno(errno);
    return std::nullopt;
  }
  return ProcessList(handle);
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
  if (handle_ != nullptr) ::closedir(directory(handle_));
  handle_ = nullptr;
}

bool ProcessList::next(ProcessEntry& entry) {
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(directory(handle_));
    if (item == nullptr) {
      if (errno != 0) {
        set_last_errno(errno);
      } else {
        set_last_error(kNoMoreFiles);
      }
      return false;
    }
    const std::optional<std::uint32_t> id = process_id(item->d_name);
    if (!id) continue;
    entry.id = *id;
    entry.executable_name = command_name(*id);
    if (entry.executable_name.empty()) entry.executable_name = first_argument_name(*id);
    return true;
  }
}

ProcessImage inspect_process(std::uint32_t id) {
  std::error_code ec;
  fs::path path = fs::read_symlink(proc_path(id, "exe"), ec);
  if (!ec) return ProcessImage{true, std::move(path)};
  set_last_errno(ec.value());
  // "Not found" means the process has no executable running any more (it has ended, is a
  // zombie, or is a kernel thread): it is known but its image cannot be read. Any other
  // failure (another user's process) means it cannot be inspected at all.
  return ProcessImage{ec == std::errc::no_such_file_or_directory, std::nullopt};
}

std::optional<std::uint32_t> process_session(std::uint32_t id) {
  const std::string text = read_small(proc_path(id, "sessionid"));
  std::uint32_t session = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), session);
  if (text.empty() || error != std::errc()) {
    set_last_error(kFileNotFound);
    return std::nullopt;
  }
  return session;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace lumaret::platform
