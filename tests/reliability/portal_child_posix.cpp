#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "reliability/portal_child.h"

namespace lumaret::test {

// A fork of this process; the stop pipe closes when the parent stops it or dies.
struct PortalChild::Process {
  pid_t pid = -1;
  int stop_fd = -1;
};

namespace {

[[noreturn]] void serve(const std::filesystem::path& store, int ready, int stop) {
  serve_portal(
      store,
      [ready](int port) {
        (void)!write(ready, &port, sizeof port);
        close(ready);
      },
      [stop] {
        char byte = 0;
        while (read(stop, &byte, 1) < 0 && errno == EINTR) {
        }
      });
  std::_Exit(0);
}

void stop(PortalChild::Process& process) noexcept {
  if (process.stop_fd >= 0) close(process.stop_fd);
  process.stop_fd = -1;
  if (process.pid > 0) {
    while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  process.pid = -1;
}

}  // namespace

PortalChild::PortalChild(const std::filesystem::path& store)
    : process_(std::make_unique<Process>()) {
  int ready[2];
  int halt[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(halt, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    throw std::runtime_error("pipe");
  }
  process_->pid = fork();
  if (process_->pid < 0) {
    for (const int fd : {ready[0], ready[1], halt[0], halt[1]}) close(fd);
    throw std::runtime_error("fork");
  }
  if (process_->pid == 0) {
    close(ready[0]);
    close(halt[1]);
    serve(store, ready[1], halt[0]);
  }
  close(ready[1]);
  close(halt[0]);
  process_->stop_fd = halt[1];
  ssize_t got;
  do {
    got = read(ready[0], &port_, sizeof port_);
  } while (got < 0 && errno == EINTR);
  close(ready[0]);
  if (got != static_cast<ssize_t>(sizeof port_) || port_ <= 0) {
    stop(*process_);
    throw std::runtime_error("the development portal did not start");
  }
}

PortalChild::~PortalChild() { stop(*process_); }

}  // namespace lumaret::test
