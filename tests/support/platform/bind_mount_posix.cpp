#include "support/platform/bind_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace lumaret::test {

namespace {

constexpr char kMounted = 'M';
constexpr char kNotMounted = 'N';
constexpr std::chrono::seconds kDeadline{60};

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A mount namespace whose mounts stay private to this process. Without root the user namespace
// maps this process's user to root there, which is what a mount needs.
bool private_mounts() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void send(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

[[noreturn]] void run_in_child(const std::filesystem::path& source,
                               const std::filesystem::path& mount_point,
                               const std::function<std::string()>& body, int out) {
  if (!private_mounts() ||
      ::mount(source.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    send(out, std::string(1, kNotMounted));
    ::_exit(0);
  }
  std::string result;
  try {
    result = body();
  } catch (const std::exception& error) {
    result = error.what();
  }
  send(out, kMounted + result);
  ::_exit(0);
}

// Everything the child writes until it closes the pipe, or throws at the deadline.
std::string receive(int fd, pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string text;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ::close(fd);
      throw std::runtime_error("the child of a bind mount did not end in time");
    }
    char block[4096];
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<std::string> in_bind_mount(const std::filesystem::path& source,
                                         const std::filesystem::path& mount_point,
                                         const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw std::runtime_error("fork");
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    run_in_child(source, mount_point, body, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  const std::string text = receive(pipe_fds[0], child);
  ::close(pipe_fds[0]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (text.empty()) throw std::runtime_error("the child of a bind mount ended without an answer");
  if (text[0] != kMounted) return std::nullopt;
  return text.substr(1);
}

}  // namespace lumaret::test
