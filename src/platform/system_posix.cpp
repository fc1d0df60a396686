#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/last_error.h"
#include "platform/system.h"

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t kEnvironmentVariableNotFound = 203;
}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    set_last_error(kEnvironmentVariableNotFound);
    return std::nullopt;
  }
  return std::string(value);
}

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

LocalTime local_time() { return local_time(static_cast<std::int64_t>(std::time(nullptr))); }

LocalTime local_time(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) return {};
  return {static_cast<unsigned>(parts.tm_year + 1900), static_cast<unsigned>(parts.tm_mon + 1),
          static_cast<unsigned>(parts.tm_mday),        static_cast<unsigned>(parts.tm_hour),
          static_cast<unsigned>(parts.tm_min),         static_cast<unsigned>(parts.tm_sec)};
}

fs::path temp_directory() {
  const char* value = std::getenv("TMPDIR");
  if (value == nullptr || *value == '\0') return "/tmp";
  return value;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    set_last_errno(ec.value());
    return std::nullopt;
  }
  return path;
}

std::optional<std::uint64_t> free_space(const fs::path& directory) {
  struct statvfs st {};
  if (::statvfs(directory.c_str(), &st) != 0) {
    set_last_errno(errno);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool directory_writable(const fs::path& directory) {
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    set_last_errno(errno);
    return false;
  }
  return true;
}

bool subdirectory_creatable(const fs::path& directory) { return directory_writable(directory); }

}  // namespace lumaret::platform
