#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::platform {

// What a child process is started with. Nothing of the caller's own environment, current
// directory or open handles reaches the child except what is listed here.
struct ProcessStart {
  std::filesystem::path program;         // the file to run; made absolute against the caller's cwd
  std::vector<std::string> arguments;    // the complete argument vector, program name first;
                                         // never empty
  std::vector<std::string> environment;  // the complete environment, "NAME=value" entries
  std::filesystem::path working_directory;
  // Test builds only (the build setting of the same name): a file the system refuses as not
  // executable because it has no binary format (a script without "#!", such as a PE-headed
  // test core) is run through "/bin/sh" with the same arguments. Without it such a file fails
  // to start (error 193), as every program that is not one for this system must.
  bool run_scripts_through_shell = false;
};

// `environment` in the order Windows requires of a process's environment block: by name (the
// text before the first "=" after the first character), ignoring case as the system does (ASCII
// letters compared upper-cased, so "_" sorts after every letter), entries of one name in their
// given order. Windows starts the child with the block in this order; POSIX keeps the order it
// is given. Never fails; any thread.
std::vector<std::string> sorted_environment(std::vector<std::string> environment);

// One child process and the only owner of it. A child that is still running when its owner is
// destroyed is killed (together with every process of its process group) and reaped, so no
// process and no handle of it outlives the owner. Move-only; one thread at a time.
class ChildProcess {
 public:
  // Starts the program with exactly the given arguments, environment and working directory.
  // The child gets no open handle of the caller: its standard input, output and error read
  // and write the null device, and every other descriptor is closed. It runs in a process
  // group of its own. A file without a binary format runs only as `run_scripts_through_shell`
  // allows. On failure returns nothing, no child exists, and `last_error()` holds the reason.
  static std::optional<ChildProcess> start(const ProcessStart& what);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits until the child has ended or `timeout` has passed; true when it has ended (it is
  // then reaped and `exit_code` is valid). A child that has already ended returns true at once.
  bool wait_for(std::chrono::milliseconds timeout);

  // Kills the child and its process group at once (SIGKILL); does not wait. No effect on a
  // child that has already been reaped.
  void kill();

  // True once `wait_for` has seen the child end.
  bool ended() const { return exit_code_.has_value(); }

  // The exit status of an ended child; a child ended by a signal reports 128 plus the signal
  // number, and one whose status the system no longer holds reports -1. Empty while the child
  // has not been seen to end.
  std::optional<int> exit_code() const { return exit_code_; }

  // The system's identifier of the child, for diagnostics and tests.
  int id() const;

 private:
  struct Native;  // the system's hold on the child; each implementation defines it
  explicit ChildProcess(std::unique_ptr<Native> native);
  void kill_and_reap() noexcept;

  std::unique_ptr<Native> native_;
  std::optional<int> exit_code_;
};

}  // namespace lumaret::platform
