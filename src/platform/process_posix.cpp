#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/last_error.h"
#include "platform/process.h"

namespace lumaret::platform {
namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kNullDevice = "/dev/null";

// NUL-terminated pointer vector over strings that outlive it.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// Owners of the spawn descriptions, destroyed on every path.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Attributes {
 public:
  Attributes() { posix_spawnattr_init(&attributes_); }
  ~Attributes() { posix_spawnattr_destroy(&attributes_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Null-device standard handles, the working directory, every other descriptor closed.
int describe_files(FileActions& actions, const std::filesystem::path& working_directory) {
  int rc = posix_spawn_file_actions_addopen(actions.get(), 0, kNullDevice, O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 1, kNullDevice, O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 2, kNullDevice, O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(actions.get(), working_directory.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  return rc;
}

// A process group of its own, no blocked signals, every signal at its default action.
int describe_attributes(Attributes& attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.get(), 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &all);
  return rc;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

struct ChildProcess::Native {
  pid_t pid;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::optional<ChildProcess> ChildProcess::start(const ProcessStart& what) {
  if (what.arguments.empty()) {
    set_last_errno(EINVAL);
    return std::nullopt;
  }
  std::error_code error;
  const std::filesystem::path program = std::filesystem::absolute(what.program, error);
  if (error) {
    set_last_errno(error.value());
    return std::nullopt;
  }
  FileActions actions;
  Attributes attributes;
  int rc = describe_files(actions, what.working_directory);
  if (rc == 0) rc = describe_attributes(attributes);
  if (rc != 0) {
    set_last_errno(rc);
    return std::nullopt;
  }

  std::vector<char*> argv = pointers(what.arguments);
  std::vector<char*> envp = pointers(what.environment);
  pid_t pid = -1;
  rc =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc == ENOEXEC && what.run_scripts_through_shell) {
    // No binary format: run the file as a shell script, "/bin/sh FILE ARG...".
    std::vector<std::string> shell_arguments{kShell, program.string()};
    shell_arguments.insert(shell_arguments.end(), what.arguments.begin() + 1, what.arguments.end());
    std::vector<char*> shell_argv = pointers(shell_arguments);
    rc = posix_spawn(&pid, kShell, actions.get(), attributes.get(), shell_argv.data(), envp.data());
  }
  if (rc != 0) {
    set_last_errno(rc);
    return std::nullopt;
  }
  return ChildProcess(std::make_unique<Native>(Native{pid}));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : native_(std::move(other.native_)), exit_code_(std::exchange(other.exit_code_, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    native_ = std::move(other.native_);
    exit_code_ = std::exchange(other.exit_code_, {});
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

int ChildProcess::id() const { return native_ ? native_->pid : -1; }

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!native_ || ended()) return ended();
  const pid_t pid = native_->pid;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid) {
      exit_code_ = decode_status(status);
      return true;
    }
    if (result < 0 && errno == ECHILD) {
      // The status is gone (reaped elsewhere); the child has ended, never successfully.
      exit_code_ = -1;
      return true;
    }
    if (result < 0 && errno != EINTR) {
      set_last_errno(errno);
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void ChildProcess::kill() {
  if (!native_ || ended()) return;
  ::kill(-native_->pid, SIGKILL);
  ::kill(native_->pid, SIGKILL);  // also when the child has left its process group
}

void ChildProcess::kill_and_reap() noexcept {
  if (!native_ || ended()) return;
  kill();
  int status = 0;
  pid_t result;
  do {
    result = waitpid(native_->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  exit_code_ = result == native_->pid ? decode_status(status) : -1;
}

}  // namespace lumaret::platform
