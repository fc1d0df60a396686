#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumaret::test {

// TCP sockets of 127.0.0.1 for the small test servers, on each platform with its own calls.
// Every socket given out has 5-second send and receive time-outs; the caller closes it with
// `close_socket`. Failures throw std::runtime_error.

using Socket = std::intptr_t;

// A socket listening on 127.0.0.1 at `port` (0: an ephemeral one), or connected to it.
Socket loopback_socket(int port, bool listen_on_it);

// The port a socket is bound to.
int bound_port(Socket socket);

// The next connection to `listener`, or nothing when none arrived within `wait`.
std::optional<Socket> accept_within(Socket listener, std::chrono::milliseconds wait);

// Reads and drops what arrives until the peer closes the connection (true) or a read times out
// (false).
bool wait_for_close(Socket socket);

void close_socket(Socket socket);

// Sends all of `data`; false when the peer is gone or a send timed out.
bool send_all(Socket socket, std::string_view data);

// Up to `limit` bytes as they arrive; empty when the peer closed, the connection failed or
// nothing arrived within the receive time-out.
std::string receive_some(Socket socket, std::size_t limit);

// Which of the two sockets has something to read (or has closed) within `wait`: 0 or 1, or -1
// when neither has.
int first_readable(Socket first, Socket second, std::chrono::milliseconds wait);

}  // namespace lumaret::test
