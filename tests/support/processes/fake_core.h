#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumaret::test {

// A test core with a real PE header that runs on this platform. On Windows it is a real PE
// program whose behaviour is appended to its file; on POSIX a file whose first line is the shell
// assignment "MZ=1" followed by a comment that holds the PE offset, the PE signature and the
// machine field, the rest of it a shell script. Started with "--self-test --self-test-output
// FILE" it writes the chosen report to FILE (the last such option wins), then shows the chosen
// faults in this order: changes its own file, writes into its profile, crashes, hangs, or exits
// with the chosen code.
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

  // After the report: the core appends a byte to its own file, or replaces its file by a copy
  // of itself, and records in its trace whether the system let it.
  enum class SelfChange { none, append, replace };
  SelfChange change_self = SelfChange::none;
  // After the report: a file of this name, holding "written by the core", in its APPDATA.
  std::string profile_file;
  // After the report: the core dies of an access violation (POSIX: SIGSEGV).
  bool crash = false;
  int exit_code = 0;
  // Instead of exiting, start a child process that idles and wait for it forever.
  bool hang = false;

  // When set, the core records here, before anything else: "pid=N", "cwd=DIR", one "arg=A"
  // line per argument (the core's own path first), then its environment as "NAME=value" lines;
  // a hanging core adds "child=N" for the process it waits for, and a core that changes its own
  // file "change=ok" or "change=error" with the reason.
  std::filesystem::path trace;
};

// Writes the core to `path` (runnable by its owner) and returns the path; throws
// std::runtime_error when it cannot be written.
std::filesystem::path write_fake_core(const std::filesystem::path& path, const FakeCore& core);

// Makes the core at `path` a file whose PE header still reads correctly but which the system
// refuses to start.
void make_unstartable(const std::filesystem::path& path);

// Whether a core whose PE header names this architecture can run on this machine; a POSIX
// core runs whatever its header says.
bool core_runs_here(const std::string& pe_arch);

// Why a core of another architecture is not run here; the architecture follows.
inline constexpr const char* kForeignCore = "this machine does not start a PE program for ";

// The report a core writes, as text.
std::string report_of(const FakeCore& core);

// What a core recorded in its trace file.
struct CoreTrace {
  int pid = 0;
  int child = 0;       // 0 unless the core hung
  std::string change;  // "ok" or "error ..." when the core changed its own file
  std::string cwd;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // in the order the core printed them
};

// Reads a trace file written by a fake core; throws std::runtime_error when it is missing.
CoreTrace read_core_trace(const std::filesystem::path& trace);

// The environment a core saw, without what this platform's way of running a test core adds
// by itself (POSIX: the shell's PWD).
std::set<std::string> core_environment(const CoreTrace& trace);

// True when no process with this id runs any more: it is gone, or it has ended and only its
// exit status is left for its parent. Waits up to 10 s for a process that is being killed to
// disappear.
bool process_gone(int pid);

}  // namespace lumaret::test
