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

bool wait_for_close(Socket socket) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(static_cast<int>(socket), buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

void close_socket(Socket socket) { close(static_cast<int>(socket)); }

bool send_all(Socket socket, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(static_cast<int>(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string receive_some(Socket socket, std::size_t limit) {
  std::string data(limit, '\0');
  const ssize_t received = recv(static_cast<int>(socket), data.data(), limit, 0);
  data.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
  return data;
}

int first_readable(Socket first, Socket second, std::chrono::milliseconds wait) {
  pollfd entries[2] = {{static_cast<int>(first), POLLIN, 0}, {static_cast<int>(second), POLLIN, 0}};
  if (poll(entries, 2, static_cast<int>(wait.count())) <= 0) return -1;
  return entries[0].revents != 0 ? 0 : 1;
}

}  // namespace lumaret::test
