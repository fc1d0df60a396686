#include "platform/launch.h"

#include "platform/win_util.h"

#include <shellapi.h>

// Windows starts the program through the shell (ShellExecuteW, "open"), as a process of its own
// that the caller never waits for; it gets the caller's environment and no standard handles
// of the caller's. The system runs only real programs: `run_scripts_through_shell` has no
// meaning here. ShellExecuteW reports a failure as a value of at most 32, which is recorded as
// the system error it stands for (`shell_execute_error`).

namespace lumaret::platform {
namespace {

constexpr INT_PTR kLastFailure = 32;

}  // namespace

bool launch_detached(const std::filesystem::path& program,
                     const std::filesystem::path& working_directory, bool) {
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", program.c_str(), nullptr, working_directory.c_str(), SW_SHOWNORMAL));
  if (result > kLastFailure) return true;
  SetLastError(shell_execute_error(result));
  return false;
}

}  // namespace lumaret::platform
