#include "reliability/legacy_tls_server.h"

#include <chrono>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/text.h"
#include "reliability/loopback_socket.h"
#include "support/portal/portal_fixture.h"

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

}  // namespace

struct LegacyTlsServer::Context {
  SslContext ssl;
};

LegacyTlsServer::LegacyTlsServer(int max_version)
    : context_(
          std::make_unique<Context>(Context{legacy_context(TLS_server_method(), max_version)})) {
  if (SSL_CTX_use_certificate_chain_file(context_->ssl.get(),
                                         path_utf8(dev_ca_file("portal.pem")).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_->ssl.get(), path_utf8(dev_ca_file("portal.key")).c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the development certificate cannot be loaded");
  }
  listener_ = loopback_socket(0, true);
  port_ = bound_port(listener_);
  thread_ = std::thread([this] { serve(); });
}

LegacyTlsServer::~LegacyTlsServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  close_socket(listener_);
}

void LegacyTlsServer::serve() {
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  for (int served = 0; served < kMaxConnections && !stopping_;) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    const std::optional<Socket> connection =
        accept_within(listener_, std::chrono::milliseconds(100));
    if (!connection) continue;
    ++served;
    Ssl ssl(SSL_new(context_->ssl.get()), &SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), static_cast<int>(*connection)) == 1 &&
        SSL_accept(ssl.get()) == 1) {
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
    close_socket(*connection);
  }
}

std::string negotiated_version(int port) {
  const SslContext context = legacy_context(TLS_client_method(), TLS1_3_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  const Socket connection = loopback_socket(port, false);
  std::string version;
  {
    Ssl ssl(SSL_new(context.get()), &SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), static_cast<int>(connection)) == 1 &&
        SSL_connect(ssl.get()) == 1) {
      version = SSL_get_version(ssl.get());
      SSL_shutdown(ssl.get());
    }
  }
  ERR_clear_error();
  close_socket(connection);
  return version;
}

}  // namespace lumaret::test
