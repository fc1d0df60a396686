#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace lumaret::test {

// A TLS server on an ephemeral 127.0.0.1 port that offers no protocol version above
// `max_version` (an OpenSSL constant such as TLS1_1_VERSION), with the development portal's
// certificate, at OpenSSL security level 0 so that this machine's library still negotiates such
// versions. It answers every completed handshake with a small HTTP 200 and closes the
// connection. It serves on a thread of its own, at most 20 connections, and stops after 60
// seconds or when destroyed. Throws std::runtime_error when it cannot start.
class LegacyTlsServer {
 public:
  explicit LegacyTlsServer(int max_version);
  ~LegacyTlsServer();
  LegacyTlsServer(const LegacyTlsServer&) = delete;
  LegacyTlsServer& operator=(const LegacyTlsServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int handshakes() const { return handshakes_.load(); }  // completed so far

 private:
  void serve();

  struct Context;
  std::unique_ptr<Context> context_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

// The protocol version ("TLSv1.1", ...) an OpenSSL client that accepts every version from TLS
// 1.0 on, at security level 0 and without checking the certificate, negotiates with the server
// at `port`; empty when the handshake fails.
std::string negotiated_version(int port);

}  // namespace lumaret::test
