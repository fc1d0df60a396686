#include "support/processes/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumaret::test {
namespace {

// Owns the file actions of one spawn.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // `fd` of the child opened on `file` for writing, or closed when `file` is empty.
  void output(int fd, const std::filesystem::path& file) {
    if (file.empty()) {
      posix_spawn_file_actions_addclose(&actions_, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions_, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
  }
  void duplicate(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void input_from_null() {
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// A pipe whose reading end is closed at once: every write to it fails with EPIPE. Both ends
// are close-on-exec, so the child keeps only the copy it is given.
class PipeWithoutReader {
 public:
  PipeWithoutReader() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    close(ends[0]);
    writer_ = ends[1];
  }
  ~PipeWithoutReader() { close(writer_); }
  PipeWithoutReader(const PipeWithoutReader&) = delete;
  PipeWithoutReader& operator=(const PipeWithoutReader&) = delete;
  int writer() const { return writer_; }

 private:
  int writer_ = -1;
};

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  throw std::runtime_error("child ended in an unexpected state");
}

}  // namespace

std::optional<std::string> fork_unavailable() { return std::nullopt; }

int run_forked(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      body();
    } catch (...) {
    }
    std::_Exit(1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return decode_status(status);
}

int run_child(const ChildRun& run, std::chrono::milliseconds deadline) {
  FileActions actions;
  actions.input_from_null();
  std::optional<PipeWithoutReader> broken;
  if (run.stdout_reader_gone) {
    broken.emplace();
    actions.duplicate(broken->writer(), STDOUT_FILENO);
  } else {
    actions.output(STDOUT_FILENO, run.stdout_file);
  }
  actions.output(STDERR_FILENO, run.stderr_file);

  std::vector<std::string> texts{run.program.string()};
  texts.insert(texts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, run.program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + run.program.string() + ": " +
                             std::strerror(spawned));
  }

  const auto give_up = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return decode_status(status);
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() >= give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw std::runtime_error(run.program.string() + " did not end before its deadline");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lumaret::test
