#include <stdexcept>

#include "core/text.h"
#include "platform/system.h"
#include "reliability/portal_child.h"
#include "support/processes/child_role.h"
#include "support/processes/spawn_win.h"

namespace lumaret::test {

// The test program itself in the role "portal"; it stops when its standard input ends, which
// happens when the parent stops it or dies.
struct PortalChild::Process {
  platform::win::Handle process;
  platform::win::Handle stop;
};

namespace {

constexpr const char* kRole = "portal";

int portal_main(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return 2;
  serve_portal(
      p8(arguments[0]),
      [](int port) {
        DWORD done = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &port, sizeof port, &done, nullptr);
      },
      [] {
        char byte;
        DWORD done = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr) && done > 0) {
        }
      });
  return 0;
}

const ChildRole kPortalRole(kRole, portal_main);

void stop(PortalChild::Process& process) noexcept {
  process.stop.reset();
  if (process.process) WaitForSingleObject(process.process.get(), INFINITE);
  process.process.reset();
}

}  // namespace

PortalChild::PortalChild(const std::filesystem::path& store)
    : process_(std::make_unique<Process>()) {
  const std::optional<std::filesystem::path> self = platform::executable_path();
  if (!self) throw std::runtime_error("the test program's own path is unknown");
  win::Pipe ready = win::pipe_for_child(win::ChildEnd::write);
  win::Pipe halt = win::pipe_for_child(win::ChildEnd::read);
  win::Started started = win::start(*self, child_role_arguments(kRole, {path_utf8(store)}),
                                    {halt.read.get(), ready.write.get(), nullptr});
  process_->process = std::move(started.process);
  process_->stop = std::move(halt.write);
  ready.write.reset();
  halt.read.reset();
  DWORD got = 0;
  if (!ReadFile(ready.read.get(), &port_, sizeof port_, &got, nullptr) || got != sizeof port_ ||
      port_ <= 0) {
    stop(*process_);
    throw std::runtime_error("the development portal did not start");
  }
}

PortalChild::~PortalChild() { stop(*process_); }

}  // namespace lumaret::test
