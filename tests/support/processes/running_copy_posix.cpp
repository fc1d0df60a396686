#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "support/processes/running_copy.h"

extern char** environ;

namespace lumaret::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSleep = "/bin/sleep";

// Waits (bounded) until the process runs the copy; false when it never does.
bool runs(int pid, const fs::path& program) {
  const fs::path link = fs::path("/proc") / std::to_string(pid) / "exe";
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::error_code ec;
    if (fs::read_symlink(link, ec) == program) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Kills and reaps the process; nothing when it is already collected.
void stop(int& pid) noexcept {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

}  // namespace

struct RunningCopy::Process {};

RunningCopy::RunningCopy(const fs::path& where) {
  const fs::path program = fs::absolute(where);
  fs::create_directories(program.parent_path());
  fs::copy_file(kSleep, program);
  fs::permissions(program, fs::perms::owner_all);
  std::string name = program.string();
  std::string seconds = "600";
  char* argv[] = {name.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("cannot start " + name);
  }
  id_ = pid;
  if (!runs(id_, program)) {
    stop(id_);
    throw std::runtime_error("the copy never ran: " + name);
  }
}

RunningCopy::~RunningCopy() { stop(id_); }

void RunningCopy::end_as_zombie() {
  ::kill(id_, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

}  // namespace lumaret::test
