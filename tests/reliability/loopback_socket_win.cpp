#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "reliability/loopback_socket.h"

namespace lumaret::test {
namespace {

// Winsock is started once for the process and never stopped: sockets may be closed until the
// process ends.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

void limit_waits(SOCKET s) {
  const DWORD timeout = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

}  // namespace

Socket loopback_socket(int port, bool listen_on_it) {
  start_winsock();
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  const bool ok = listen_on_it ? bind(s, raw, sizeof address) == 0 && listen(s, 8) == 0
                               : connect(s, raw, sizeof address) == 0;
  if (!ok) {
    closesocket(s);
    throw std::runtime_error("the loopback socket cannot be set up");
  }
  limit_waits(s);
  return static_cast<Socket>(s);
}

int bound_port(Socket socket) {
  sockaddr_in bound{};
  int length = sizeof bound;
  getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

std::optional<Socket> accept_within(Socket listener, std::chrono::milliseconds wait) {
  WSAPOLLFD entry{static_cast<SOCKET>(listener), POLLRDNORM, 0};
  if (WSAPoll(&entry, 1, static_cast<INT>(wait.count())) <= 0) return std::nullopt;
  const SOCKET connection = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return std::nullopt;
  limit_waits(connection);
  return static_cast<Socket>(connection);
}

void send_bytes(Socket socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(static_cast<SOCKET>(socket), bytes.data() + sent,
                       static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<std::size_t>(n);
  }
}

bool wait_for_close(Socket socket) {
  char buffer[4096];
  for (;;) {
    const int n = recv(static_cast<SOCKET>(socket), buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

void close_socket(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace lumaret::test
