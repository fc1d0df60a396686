#include "reliability/legacy_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/portal_fixture.h"

namespace lumaret::test {
namespace {

constexpr int kMaxConnections = 20;
constexpr auto kLifetime = std::chrono::seconds(60);

using SslContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;

SslContext legacy_context(const SSL_METHOD* method, int max_version) {
  SslContext context(SSL_CTX_new(method), &SSL_CTX_free);
  if (!context) throw std::runtime_error("SSL_CTX_new");
  SSL_CTX_set_security_level(context.get(), 0);
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), max_version) != 1 ||
      SSL_CTX_set_cipher_list(context.get(), "DEFAULT@SECLEVEL=0") != 1) {
    throw std::runtime_error("the legacy TLS versions cannot be configured");
  }
  return context;
}

// A socket of 127.0.0.1 with an ephemeral port, or a connection to one.
int loopback_socket(int port, bool listen_on_it) {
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
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

}  // namespace

struct LegacyTlsServer::Context {
  SslContext ssl;
};

LegacyTlsServer::LegacyTlsServer(int max_version)
    : context_(
          std::make_unique<Context>(Context{legacy_context(TLS_server_method(), max_version)})) {
  if (SSL_CTX_use_certificate_chain_file(context_->ssl.get(), dev_ca_file("portal.pem").c_str()) !=
          1 ||
      SSL_CTX_use_PrivateKey_file(context_->ssl.get(), dev_ca_file("portal.key").c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the development certificate cannot be loaded");
  }
  listener_ = loopback_socket(0, true);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LegacyTlsServer::~LegacyTlsServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void LegacyTlsServer::serve() {
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  for (int served = 0; served < kMaxConnections && !stopping_;) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++served;
    timeval timeout{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Ssl ssl(SSL_new(context_->ssl.get()), &SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), connection) == 1 && SSL_accept(ssl.get()) == 1) {
      ++handshakes_;
      char request[4096];
      (void)SSL_read(ssl.get(), request, sizeof request);
      static const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
          "Connection: close\r\n\r\n{}";
      (void)SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
      SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
    close(connection);
  }
}

std::string negotiated_version(int port) {
  const SslContext context = legacy_context(TLS_client_method(), TLS1_3_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  const int fd = loopback_socket(port, false);
  std::string version;
  {
    Ssl ssl(SSL_new(context.get()), &SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1) {
      version = SSL_get_version(ssl.get());
      SSL_shutdown(ssl.get());
    }
  }
  ERR_clear_error();
  close(fd);
  return version;
}

}  // namespace lumaret::test
