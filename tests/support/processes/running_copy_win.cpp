#include <stdexcept>

#include "support/processes/running_copy.h"
#include "support/processes/spawn_win.h"

namespace lumaret::test {

namespace fs = std::filesystem;

struct RunningCopy::Process {
  platform::win::Handle handle;
};

RunningCopy::RunningCopy(const fs::path& where) : process_(std::make_unique<Process>()) {
  const fs::path program = fs::absolute(where);
  fs::create_directories(program.parent_path());
  fs::copy_file(fs::path(LUMARET_TEST_FAKE_CORE), program);
  // Once CreateProcessW returns, the system names the copy as the process's image.
  win::Started started = win::start(program, {"--idle"}, {});
  process_->handle = std::move(started.process);
  id_ = static_cast<int>(started.id);
}

// The process is ended as for `end_as_zombie`; then its handle, the last thing held of it, goes.
RunningCopy::~RunningCopy() { end_as_zombie(); }

void RunningCopy::end_as_zombie() {
  TerminateProcess(process_->handle.get(), 1);
  WaitForSingleObject(process_->handle.get(), INFINITE);
}

}  // namespace lumaret::test
