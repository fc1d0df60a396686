#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/console.h"
#include "platform/last_error.h"

namespace lumaret::platform {
namespace {

constexpr std::uint32_t kWriteFault = 29;  // ERROR_WRITE_FAULT: the call wrote only a part

// Keeps SIGPIPE blocked for the calling thread while it lives, so that writing to a pipe
// without a reader fails with EPIPE instead of ending the process. A SIGPIPE raised meanwhile
// is taken off the thread again unless one was already pending before.
class PipeSignalBlocked {
 public:
  PipeSignalBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalBlocked() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec immediately{};
      sigtimedwait(&pipe_, nullptr, &immediately);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

}  // namespace

bool write_standard_output(const std::string& bytes) {
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {  // no standard output handle at all
    set_last_errno(errno);
    return false;
  }
  ssize_t written = 0;
  int error = 0;
  {
    const PipeSignalBlocked blocked;
    written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    error = errno;
  }
  if (written < 0) {
    set_last_errno(error);
    return false;
  }
  if (static_cast<std::size_t>(written) != bytes.size()) {
    set_last_error(kWriteFault);
    return false;
  }
  return true;
}

}  // namespace lumaret::platform
