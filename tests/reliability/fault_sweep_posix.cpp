/*
 * Forks a child that runs one operation with a fault plan armed, and turns the way it ended into a
 * `ChildEnd`. The child sends its operation count and failure text through a pipe; the parent
 * reads until end of file, reaps the child, then judges exit status and report together. An empty
 * report with the plan's exit code means death at the fault.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "reliability/fault_sweep.h"

namespace lumaret::test {
namespace fault = platform::fault;

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// Reads the child's report until it closes the pipe; false when the deadline passed first.
bool read_report(int fd, std::string& report, std::chrono::steady_clock::time_point deadline) {
  char block[4096];
  for (;;) {
    // The time left is computed anew on each pass, so interrupted polls and partial reports cannot
    // extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    report.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace

ChildEnd run_in_child(const fault::Plan& plan, const std::function<void()>& operation) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    close(channel[0]);
    std::string failure;
    fault::arm(plan);
    try {
      operation();
    } catch (const std::exception& error) {
      failure = *error.what() ? error.what() : "(an exception without a message)";
    } catch (...) {
      failure = "(an exception that is not a std::exception)";
    }
    const std::uint64_t counted = fault::count();
    fault::disarm();
    write_all(channel[1], std::to_string(counted) + "\n" + failure);
    // Ends the child without the exit handlers and static destructors it inherited from the test
    // program.
    std::_Exit(0);
  }
  // While the parent holds its own write end, the pipe gives no end of file, even after the child
  // dies.
  close(channel[1]);
  std::string report;
  const bool complete =
      read_report(channel[0], report, std::chrono::steady_clock::now() + std::chrono::minutes(5));
  close(channel[0]);
  // Must precede the wait, which would otherwise block on a hung child.
  if (!complete) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete) throw std::runtime_error("the operation did not end within 5 minutes");
  ChildEnd end;
  if (WIFEXITED(status) && WEXITSTATUS(status) == plan.exit_code && report.empty()) {
    end.died_at_fault = true;
    return end;
  }
  // Only the first newline separates: "12\ndisk\nfull" gives 12 operations and the two-line
  // failure "disk\nfull".
  const std::size_t newline = report.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
    throw std::runtime_error("the child ended abnormally (status " + std::to_string(status) + ")");
  }
  end.operations = std::stoull(report.substr(0, newline));
  end.failure = report.substr(newline + 1);
  return end;
}

}  // namespace lumaret::test
