#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::test {

// A test core: a file with a real PE header that also runs here as a shell script. Its first
// line is the shell assignment "MZ=1" followed by a comment that holds the PE offset, the PE
// signature and the machine field; the rest of the file is the script. Started with
// "--self-test --self-test-output FILE" it writes the chosen report to FILE (the last such
// option wins), then exits with the chosen code, or hangs instead.
struct FakeCore {
  std::string pe_arch = "amd64";  // the machine written into the PE header

  // Members of the report; an empty optional leaves the member out.
  std::optional<std::string> module_id;
  std::optional<std::string> version = "1.2.3";
  std::optional<std::string> arch = "amd64";
  std::optional<std::string> status = "ok";
  std::optional<std::string> platform = "windows";
  // When set, written as the report instead of the members above (for malformed reports).
  std::optional<std::string> report_text;
  bool write_report = true;

  // Shell commands run after the report is written, before the core exits or hangs.
  std::string before_exit;
  int exit_code = 0;
  // Instead of exiting, start a child process and wait for it forever.
  bool hang = false;

  // When set, the core records here, before anything else: "pid=N", "cwd=DIR", one "arg=A"
  // line per argument (the script's own path first), then its environment as "NAME=value"
  // lines; a hanging core adds "child=N" for the process it waits for.
  std::filesystem::path trace;
};

// Writes the core to `path` with mode 0755 and returns the path; throws std::runtime_error
// when it cannot be written.
std::filesystem::path write_fake_core(const std::filesystem::path& path, const FakeCore& core);

// What a core recorded in its trace file.
struct CoreTrace {
  int pid = 0;
  int child = 0;  // 0 unless the core hung
  std::string cwd;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // in the order the core printed them
};

// Reads a trace file written by a fake core; throws std::runtime_error when it is missing.
CoreTrace read_core_trace(const std::filesystem::path& trace);

// True when no process with this id runs any more: it is gone, or a zombie whose parent has
// not collected it yet. Waits up to 10 s for a process that is being killed to disappear.
bool process_gone(int pid);

}  // namespace lumaret::test
