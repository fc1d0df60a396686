#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/processes/holding_child.h"
#include "support/processes/holding_child_platform.h"

namespace lumaret::test {

namespace {

constexpr char kHolding = 'H';
constexpr int kInheritedLimit = 1024;  // descriptors the child closes: 3 up to this

// The child's side: closes what it inherited, takes, reports, then holds until released.
[[noreturn]] void hold_in_child(const Hold& hold, int ready, int release) {
  for (int fd = 3; fd < kInheritedLimit; ++fd) {
    if (fd != ready && fd != release) ::close(fd);
  }
  std::shared_ptr<void> held;
  try {
    held = take(hold);
  } catch (...) {
    ::_exit(1);  // the parent reads the end of the pipe: nothing held
  }
  (void)!::write(ready, &kHolding, 1);
  char byte;
  while (::read(release, &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);  // `held` is never released by hand
}

}  // namespace

struct HoldingChild::Child {
  int pid = -1;
  int release = -1;
};

HoldingChild::HoldingChild(const Hold& hold) : child_(std::make_unique<Child>()) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw std::runtime_error("pipe");
  }
  child_->pid = ::fork();
  if (child_->pid == 0) hold_in_child(hold, ready[1], release[0]);
  ::close(ready[1]);
  ::close(release[0]);
  child_->release = release[1];
  if (child_->pid < 0) {
    ::close(ready[0]);
    ::close(child_->release);
    throw std::runtime_error("fork");
  }
  char status = 0;
  ssize_t got;
  while ((got = ::read(ready[0], &status, 1)) < 0 && errno == EINTR) {
  }
  holding_ = got == 1 && status == kHolding;
  ::close(ready[0]);
}

HoldingChild::~HoldingChild() { finish(); }

void HoldingChild::finish() {
  if (child_->pid <= 0) return;
  ::close(child_->release);
  while (::waitpid(child_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  child_->pid = -1;
  child_->release = -1;
  holding_ = false;
}

std::shared_ptr<void> open_shared(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path.string());
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

std::shared_ptr<void> record_lock_first_byte(const std::filesystem::path& path) {
  auto file = open_shared(path);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  if (::fcntl(*static_cast<int*>(file.get()), F_SETLK, &lock) != 0) {
    throw std::runtime_error("record lock " + path.string());
  }
  return file;
}

}  // namespace lumaret::test
