#include "portal/listen_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace lumaret::devportal {

void set_listen_options(std::uintptr_t socket) {
  const BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

BindRefusal probe_bind(int port) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return BindRefusal::address_refused;
  BindRefusal refusal = BindRefusal::address_refused;
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) {
    set_listen_options(static_cast<std::uintptr_t>(s));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      refusal = BindRefusal::none;
    } else {
      // Another socket holds the port (WSAEADDRINUSE), or holds it for its own use only
      // (WSAEACCES).
      const int error = WSAGetLastError();
      if (error == WSAEADDRINUSE || error == WSAEACCES) refusal = BindRefusal::port_taken;
    }
    closesocket(s);
  }
  WSACleanup();
  return refusal;
}

}  // namespace lumaret::devportal
