#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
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

bool wait_for_close(Socket socket) {
  char buffer[4096];
  for (;;) {
    const int n = recv(static_cast<SOCKET>(socket), buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

void close_socket(Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

bool send_all(Socket socket, std::string_view data) {
  while (!data.empty()) {
    const int piece = static_cast<int>(std::min<std::size_t>(data.size(), 65536));
    const int sent = send(static_cast<SOCKET>(socket), data.data(), piece, 0);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string receive_some(Socket socket, std::size_t limit) {
  std::string data(std::min<std::size_t>(limit, 65536), '\0');
  const int received =
      recv(static_cast<SOCKET>(socket), data.data(), static_cast<int>(data.size()), 0);
  data.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
  return data;
}

int first_readable(Socket first, Socket second, std::chrono::milliseconds wait) {
  WSAPOLLFD entries[2] = {{static_cast<SOCKET>(first), POLLRDNORM, 0},
                          {static_cast<SOCKET>(second), POLLRDNORM, 0}};
  if (WSAPoll(entries, 2, static_cast<INT>(wait.count())) <= 0) return -1;
  return entries[0].revents != 0 ? 0 : 1;
}

}  // namespace lumaret::test
