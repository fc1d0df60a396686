#include <stdexcept>

#include "core/text.h"
#include "platform/system.h"
#include "support/processes/child_role.h"
#include "support/processes/holding_child.h"
#include "support/processes/holding_child_platform.h"
#include "support/processes/spawn_win.h"

namespace lumaret::test {

namespace {

using platform::win::Handle;

constexpr char kHolding = 'H';
constexpr const char* kRole = "hold";
const char* const kWhat[] = {"open", "record_lock", "lock", "byte_lock"};

// The child's side: takes, reports on its standard output, then holds until its standard input
// ends (the test released it, or the test itself ended).
int hold_main(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return 2;
  Hold hold{Hold::What::open, p8(arguments[1])};
  for (std::size_t i = 0; i < std::size(kWhat); ++i) {
    if (arguments[0] == kWhat[i]) hold.what = static_cast<Hold::What>(i);
  }
  std::shared_ptr<void> held;
  try {
    held = take(hold);
  } catch (...) {
    return 1;  // the parent reads the end of the pipe: nothing held
  }
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &kHolding, 1, &done, nullptr);
  char byte;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr) && done > 0) {
  }
  ExitProcess(0);  // `held` is never released by hand
}

const ChildRole kHoldRole(kRole, hold_main);

// Opens `path` shared with every other opener; the handle is closed when the result goes.
std::shared_ptr<void> shared_handle(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("open " + path_utf8(path));
  return std::shared_ptr<void>(file, [](void* h) { CloseHandle(h); });
}

}  // namespace

struct HoldingChild::Child {
  Handle process;
  Handle release;
};

HoldingChild::HoldingChild(const Hold& hold) : child_(std::make_unique<Child>()) {
  const std::optional<std::filesystem::path> self = platform::executable_path();
  if (!self) throw std::runtime_error("the test program's own path is unknown");
  win::Pipe ready = win::pipe_for_child(win::ChildEnd::write);
  win::Pipe release = win::pipe_for_child(win::ChildEnd::read);
  win::Started started = win::start(
      *self,
      child_role_arguments(kRole, {kWhat[static_cast<int>(hold.what)], path_utf8(hold.path)}),
      {release.read.get(), ready.write.get(), nullptr});
  child_->process = std::move(started.process);
  child_->release = std::move(release.write);
  ready.write.reset();
  release.read.reset();
  char status = 0;
  DWORD got = 0;
  holding_ =
      ReadFile(ready.read.get(), &status, 1, &got, nullptr) && got == 1 && status == kHolding;
}

HoldingChild::~HoldingChild() { finish(); }

void HoldingChild::finish() {
  if (!child_->process) return;
  child_->release.reset();
  WaitForSingleObject(child_->process.get(), INFINITE);
  child_->process.reset();
  holding_ = false;
}

std::shared_ptr<void> open_shared(const std::filesystem::path& path) { return shared_handle(path); }

std::shared_ptr<void> record_lock_first_byte(const std::filesystem::path& path) {
  auto file = shared_handle(path);
  OVERLAPPED at{};
  if (!LockFileEx(static_cast<HANDLE>(file.get()),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    throw std::runtime_error("record lock " + path_utf8(path));
  }
  return file;
}

}  // namespace lumaret::test
