#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::test {

// One run of a program as a child process. Its environment is this process's; its standard
// input is the null device.
struct ChildRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program name; raw bytes, passed as they are
  std::filesystem::path stdout_file;   // receives standard output; empty: the child has none
  std::filesystem::path stderr_file;   // receives standard error; empty: the child has none
  bool stdout_reader_gone = false;     // standard output is a pipe whose reader is closed
};

// Starts the child, waits for it at most `deadline` and returns its exit code (on POSIX minus
// the signal number when a signal ended it). A child still running at the deadline is killed and
// waited for, then std::runtime_error is thrown; a child that cannot be started throws too.
// The output files are created or truncated before the start.
int run_child(const ChildRun& run, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Why `run_forked` cannot run here; empty where it can. Tests that need it skip with this
// reason.
std::optional<std::string> fork_unavailable();

// Runs `body` in a forked copy of this process, which ends with 1 when `body` returns or
// throws, and returns the copy's exit code (minus the signal number when a signal ended it).
// Fork while no other thread runs. Throws std::runtime_error when the copy cannot be made.
int run_forked(const std::function<void()>& body);

}  // namespace lumaret::test
