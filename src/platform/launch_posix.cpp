#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/last_error.h"
#include "platform/launch.h"

extern char** environ;

namespace lumaret::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kNullDevice = "/dev/null";

// Both ends of a pipe that the exec of the started program closes; closed here on every path.
class Pipe {
 public:
  bool open() { return ::pipe2(ends_, O_CLOEXEC) == 0; }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(ends_[0]); }
  void close_write() { close_end(ends_[1]); }

 private:
  static void close_end(int& end) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  int ends_[2] = {-1, -1};
};

// What runs between fork and exec may only use async-signal-safe calls: everything it needs is
// prepared before the fork, and a failure is reported as the errno value over the pipe.
[[noreturn]] void fail_child(int report, int error_number) {
  ssize_t ignored = ::write(report, &error_number, sizeof error_number);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void become_program(int report, const char* program, const char* directory,
                                 bool run_scripts_through_shell) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::signal(signal_number, SIG_DFL);  // SIGKILL and SIGSTOP refuse, which is harmless
  }
  const int null_device = ::open(kNullDevice, O_RDWR);
  if (null_device < 0) fail_child(report, errno);
  for (int standard = 0; standard < 3; ++standard) {
    if (::dup2(null_device, standard) < 0) fail_child(report, errno);
  }
  // Only the standard handles and the report pipe (closed by the exec) stay open.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  if (::chdir(directory) != 0) fail_child(report, errno);
  char* const program_argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, program_argv, environ);
  if (errno == ENOEXEC && run_scripts_through_shell) {
    char* const shell_argv[] = {const_cast<char*>(kShell), const_cast<char*>(program), nullptr};
    ::execve(kShell, shell_argv, environ);
  }
  fail_child(report, errno);
}

// The first child only leaves the caller's session and starts the program as its own child,
// so that the program is adopted by the system once this child ends.
[[noreturn]] void start_grandchild(int report, const char* program, const char* directory,
                                   bool run_scripts_through_shell) {
  ::setsid();
  const pid_t pid = ::fork();
  if (pid < 0) fail_child(report, errno);
  if (pid == 0) become_program(report, program, directory, run_scripts_through_shell);
  ::_exit(0);
}

bool wait_for_child(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result == pid;
}

// The errno value the children reported, 0 when the exec closed the pipe without a report.
int read_report(int report) {
  int error_number = 0;
  std::size_t received = 0;
  auto* bytes = reinterpret_cast<char*>(&error_number);
  while (received < sizeof error_number) {
    const ssize_t n = ::read(report, bytes + received, sizeof error_number - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  if (received == 0) return 0;
  return received == sizeof error_number && error_number != 0 ? error_number : EIO;
}

}  // namespace

bool launch_detached(const fs::path& program, const fs::path& working_directory,
                     bool run_scripts_through_shell) {
  std::error_code error;
  const fs::path absolute_program = fs::absolute(program, error);
  if (error) {
    set_last_errno(error.value());
    return false;
  }
  const std::string program_text = absolute_program.string();
  const std::string directory_text = working_directory.string();
  Pipe pipe;
  if (!pipe.open()) {
    set_last_errno(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    set_last_errno(errno);
    return false;
  }
  if (pid == 0) {
    ::close(pipe.read_end());
    start_grandchild(pipe.write_end(), program_text.c_str(), directory_text.c_str(),
                     run_scripts_through_shell);
  }
  pipe.close_write();
  const bool reaped = wait_for_child(pid);
  const int reported = read_report(pipe.read_end());
  if (reported != 0 || !reaped) {
    set_last_errno(reported != 0 ? reported : ECHILD);
    return false;
  }
  return true;
}

}  // namespace lumaret::platform
