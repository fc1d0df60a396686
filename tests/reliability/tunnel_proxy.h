#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumaret::test {

// An HTTP proxy on an ephemeral 127.0.0.1 port that opens HTTPS tunnels (CONNECT) to ports of
// 127.0.0.1 and relays their bytes unchanged, or misbehaves as told. It also answers a GET with
// a configuration script when given one. It serves on threads of its own, at most 100
// connections, each tunnel until a side closes or stays silent for 30 s; it stops after two
// minutes or when destroyed. Every member may be called from any thread. Throws
// std::runtime_error when it cannot start.
class TunnelProxy {
 public:
  enum class Mode {
    tunnel,              // opens the tunnel asked for
    refuse,              // 403 to every tunnel request
    demand_credentials,  // 407 asking for Basic, NTLM and Negotiate, whatever is sent
    demand_basic,        // 407 asking for Basic alone, whatever is sent
    close_early,         // closes the connection without an answer
    redirect,            // 302 to another address
  };

  TunnelProxy();
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  void set_mode(Mode mode);
  // Tunnels to `port` of 127.0.0.1 whatever port is asked for (another server that answers with
  // its own certificate); 0 gives the one asked for.
  void divert_to(int port);
  // The body of the 200 answer to a GET; with `silent` a GET gets no answer at all until the
  // proxy stops.
  void serve_script(std::string body, bool silent = false);

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_.load(); }  // opened so far
  std::vector<std::string> requests() const;       // the head of every request, as received

 private:
  void serve();
  void handle(std::intptr_t connection);
  void relay(std::intptr_t client, std::intptr_t upstream);

  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  mutable std::mutex mutex_;
  Mode mode_ = Mode::tunnel;
  int divert_port_ = 0;
  std::string script_;
  bool script_set_ = false;
  bool script_silent_ = false;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace lumaret::test
