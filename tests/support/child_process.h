#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumaret::test {

// One run of a program as a child process. Its environment is this process's; its standard
// input is /dev/null.
struct ChildRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program name; raw bytes, passed as they are
  std::filesystem::path stdout_file;   // receives standard output; empty: the child has none
  std::filesystem::path stderr_file;   // receives standard error; empty: the child has none
  bool stdout_reader_gone = false;     // standard output is a pipe whose reader is closed
};

// Starts the child, waits for it at most `deadline` and returns its exit code, or minus the
// signal number when a signal ended it. A child still running at the deadline is killed and
// waited for, then std::runtime_error is thrown; a child that cannot be started throws too.
// The output files are created or truncated before the start.
int run_child(const ChildRun& run, std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace lumaret::test
