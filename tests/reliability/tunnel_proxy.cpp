#include "reliability/tunnel_proxy.h"

#include <chrono>
#include <stdexcept>
#include <string_view>

#include "reliability/loopback_socket.h"

namespace lumaret::test {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxConnections = 100;
constexpr auto kLifetime = 120s;
constexpr auto kIdle = 30s;
constexpr std::size_t kMaxHead = 16384;
constexpr int kMaxRequestsPerConnection = 4;

// The head of the next request on `connection`, up to its blank line; empty when the peer
// closed or sent no complete head in time.
std::string read_head(Socket connection) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) return {};
    const std::string piece = receive_some(connection, 4096);
    if (piece.empty()) return {};
    head += piece;
  }
  return head.substr(0, head.find("\r\n\r\n") + 4);
}

// The port of "CONNECT 127.0.0.1:<port> HTTP/1.1"; 0 for any other request line or host.
int tunnel_port(std::string_view head) {
  for (const std::string_view host : {"CONNECT 127.0.0.1:", "CONNECT localhost:"}) {
    if (head.substr(0, host.size()) != host) continue;
    const std::string_view rest = head.substr(host.size());
    int port = 0;
    for (const char c : rest.substr(0, rest.find(' '))) {
      if (c < '0' || c > '9' || port > 65535) return 0;
      port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : 0;
  }
  return 0;
}

const char* kRefusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* kRedirect =
    "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:9/\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
const char* kCredentials =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"tests\"\r\n"
    "Proxy-Authenticate: NTLM\r\n"
    "Proxy-Authenticate: Negotiate\r\n"
    "Content-Length: 0\r\n\r\n";
const char* kBasicCredentials =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"tests\"\r\n"
    "Content-Length: 0\r\n\r\n";

}  // namespace

TunnelProxy::TunnelProxy() {
  listener_ = loopback_socket(0, true);
  port_ = bound_port(listener_);
  thread_ = std::thread([this] { serve(); });
}

TunnelProxy::~TunnelProxy() {
  stopping_ = true;
  thread_.join();
  close_socket(listener_);
}

void TunnelProxy::set_mode(Mode mode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void TunnelProxy::divert_to(int port) {
  const std::lock_guard<std::mutex> lock(mutex_);
  divert_port_ = port;
}

void TunnelProxy::serve_script(std::string body, bool silent) {
  const std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(body);
  script_set_ = true;
  script_silent_ = silent;
}

std::vector<std::string> TunnelProxy::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TunnelProxy::serve() {
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  int accepted = 0;
  while (!stopping_ && accepted < kMaxConnections && std::chrono::steady_clock::now() < end) {
    const std::optional<Socket> connection = accept_within(listener_, 200ms);
    if (!connection) continue;
    ++accepted;
    const std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, socket = *connection] {
      handle(socket);
      close_socket(socket);
    });
  }
  stopping_ = true;
  for (std::thread& connection : connections_) connection.join();
}

void TunnelProxy::handle(std::intptr_t connection) {
  for (int round = 0; round < kMaxRequestsPerConnection && !stopping_; ++round) {
    const std::string head = read_head(connection);
    if (head.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(head);
    const Mode mode = mode_;
    const int divert = divert_port_;
    const std::string script = script_;
    const bool script_set = script_set_, silent = script_silent_;
    lock.unlock();
    if (head.rfind("GET ", 0) == 0) {
      if (script_set && silent) {
        while (!stopping_) std::this_thread::sleep_for(50ms);
        return;
      }
      send_all(connection, script_set ? "HTTP/1.1 200 OK\r\nContent-Type: "
                                        "application/x-ns-proxy-autoconfig\r\nContent-Length: " +
                                            std::to_string(script.size()) +
                                            "\r\nConnection: close\r\n\r\n" + script
                                      : std::string(kRefusal));
      return;
    }
    switch (mode) {
      case Mode::close_early:
        return;
      case Mode::refuse:
        send_all(connection, kRefusal);
        return;
      case Mode::redirect:
        send_all(connection, kRedirect);
        return;
      case Mode::demand_credentials:
      case Mode::demand_basic:
        if (!send_all(connection, mode == Mode::demand_basic ? kBasicCredentials : kCredentials)) {
          return;
        }
        continue;
      case Mode::tunnel:
        break;
    }
    const int asked = tunnel_port(head);
    if (asked == 0) {
      send_all(connection, kRefusal);
      return;
    }
    Socket upstream = -1;
    try {
      upstream = loopback_socket(divert != 0 ? divert : asked, false);
    } catch (const std::runtime_error&) {
      send_all(connection, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (send_all(connection, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      ++tunnels_;
      relay(connection, upstream);
    }
    close_socket(upstream);
    return;
  }
}

void TunnelProxy::relay(std::intptr_t client, std::intptr_t upstream) {
  auto last = std::chrono::steady_clock::now();
  while (!stopping_ && std::chrono::steady_clock::now() - last < kIdle) {
    const int ready = first_readable(client, upstream, 200ms);
    if (ready < 0) continue;
    const Socket from = ready == 0 ? client : upstream;
    const Socket to = ready == 0 ? upstream : client;
    const std::string piece = receive_some(from, 65536);
    if (piece.empty() || !send_all(to, piece)) return;
    last = std::chrono::steady_clock::now();
  }
}

}  // namespace lumaret::test
