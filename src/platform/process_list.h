#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumaret::platform {

// The processes running on the machine, as far as this process may see them, and what can be
// learnt of each one's executable. Failures record the last error (platform/last_error.h) and
// return false or an empty value; nothing throws for a failure of the system. No handle of the
// system outlives the call or object that opened it. Any thread.

// Recorded as the last error when a listing has passed its last entry.
inline constexpr std::uint32_t kNoMoreFiles = 18;  // ERROR_NO_MORE_FILES

// One listed process.
struct ProcessEntry {
  std::uint32_t id = 0;
  // The file name of the process's executable as the listing gives it, bytes as stored. On
  // POSIX this is the kernel's command name (which the kernel cuts to 15 bytes), or the last
  // component of the first argument when the command name cannot be read; empty when neither
  // can be read (the process has just ended, or its entry is hidden from this user).
  std::string executable_name;
};

// One pass over the running processes, from the first to the last; the process itself is
// listed too. Holds one handle of the system until it is destroyed. Move-only; one thread.
class ProcessList {
 public:
  // Starts a listing; empty, with the last error recorded, when the system refuses one.
  static std::optional<ProcessList> open();

  ProcessList(ProcessList&& other) noexcept;
  ProcessList& operator=(ProcessList&& other) noexcept;
  ProcessList(const ProcessList&) = delete;
  ProcessList& operator=(const ProcessList&) = delete;
  ~ProcessList();

  // Fills `entry` with the next process and returns true. Returns false at the end of the
  // listing (last error `kNoMoreFiles`) or when the system fails to go on (its error recorded).
  bool next(ProcessEntry& entry);

 private:
  explicit ProcessList(void* handle) : handle_(handle) {}
  void close() noexcept;

  void* handle_ = nullptr;
};

// What the system tells about one process's executable.
struct ProcessImage {
  bool opened = false;                        // the process could be opened for inspection
  std::optional<std::filesystem::path> path;  // the executable's full path, when it was read
};

// Inspects one process. A process that has ended since it was listed counts as opened without
// a path. On POSIX opening and reading are one query of the executable's link:
// a process that has no executable any more (it has ended or is a zombie) or never had one (a
// kernel thread) counts as opened without a path; one whose link may not be read (another
// user's) counts as not opened, so its caller falls back to the listed name.
ProcessImage inspect_process(std::uint32_t id);

// The login session a process runs in: Windows' session (ProcessIdToSessionId), POSIX's audit
// login session (/proc/PID/sessionid, the same number for every process of one login). Empty,
// with the last error recorded, when it cannot be read (the process has ended, or the system
// keeps no such number).
std::optional<std::uint32_t> process_session(std::uint32_t id);

// The identifier of the calling process.
std::uint32_t current_process_id();

}  // namespace lumaret::platform
