#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "reliability/loopback_socket.h"

namespace lumaret::test {
namespace {

void limit_waits(int fd) {
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

Socket loopback_socket(int port, bool listen_on_it) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  const bool ok = listen_on_it ? bind(fd, raw, sizeof address) == 0 && listen(fd, 8) == 0
                               : connect(fd, raw, sizeof address) == 0;
  if (!ok) {
    close(fd);
    throw std::runtime_error("the loopback socket cannot be set up");
  }
  limit_waits(fd);
  return fd;
}

int bound_port(Socket socket) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

std::optional<Socket> accept_within(Socket listener, std::chrono::milliseconds wait) {
  pollfd entry{static_cast<int>(listener), POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  const int connection = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return std::nullopt;
  limit_waits(connection);
  return connection;
}

void send_bytes(Socket socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        send(static_cast<int>(socket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<std::size_t>(n);
  }
}

bool wait_for_close(Socket socket) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(static_cast<int>(socket), buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

void close_socket(Socket socket) { close(static_cast<int>(socket)); }

}  // namespace lumaret::test
