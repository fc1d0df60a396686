#include <stdexcept>

#include "core/text.h"
#include "support/processes/child_process.h"
#include "support/processes/spawn_win.h"

namespace lumaret::test {
namespace {

using platform::win::Handle;

// `file` created or truncated for the child to write, or no handle when `file` is empty.
Handle output_to(const std::filesystem::path& file) {
  if (file.empty()) return Handle();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle output(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output) throw std::runtime_error("cannot create " + path_utf8(file));
  return output;
}

}  // namespace

// A run must leave this process exactly as it was even when it dies half way; without fork the
// code, which holds the test's own objects, cannot be handed to another process.
std::optional<std::string> fork_unavailable() {
  return "the test runs code in a forked copy of the test process, and Windows has no fork";
}

int run_forked(const std::function<void()>&) { throw std::runtime_error(*fork_unavailable()); }

int run_child(const ChildRun& run, std::chrono::milliseconds deadline) {
  const Handle input = win::null_input();
  Handle output;
  if (run.stdout_reader_gone) {
    win::Pipe broken = win::pipe_for_child(win::ChildEnd::write);
    broken.read.reset();  // every write to the pipe now fails
    output = std::move(broken.write);
  } else {
    output = output_to(run.stdout_file);
  }
  const Handle error = output_to(run.stderr_file);
  const win::Started child =
      win::start(run.program, run.arguments, {input.get(), output.get(), error.get()});
  if (WaitForSingleObject(child.process.get(), static_cast<DWORD>(deadline.count())) !=
      WAIT_OBJECT_0) {
    TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), INFINITE);
    throw std::runtime_error(path_utf8(run.program) + " did not end before its deadline");
  }
  DWORD code = 0;
  GetExitCodeProcess(child.process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace lumaret::test
