#include "reliability/portal_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "portal/dev_portal.h"
#include "support/portal_fixture.h"

namespace lumaret::test {
namespace {

devportal::Options child_options(const std::filesystem::path& store) {
  devportal::Options options;
  options.store = store;
  options.certificate = dev_ca_file("portal.pem");
  options.private_key = dev_ca_file("portal.key");
  options.release_key =
      std::filesystem::path(LUMARET_TEST_SOURCE_DIR) / "tools/devkeys/release-dev.pem";
  options.port = 0;
  options.lifetime = std::chrono::minutes(15);
  options.max_requests = 100000;
  return options;
}

// The child: serves until the parent closes its end of the stop pipe (or dies), then stops.
[[noreturn]] void serve(const std::filesystem::path& store, int ready, int stop) {
  int port = 0;
  try {
    devportal::Portal portal(child_options(store));
    port = portal.port();
    (void)!write(ready, &port, sizeof port);
    close(ready);
    char byte = 0;
    while (read(stop, &byte, 1) < 0 && errno == EINTR) {
    }
    portal.stop();
  } catch (...) {
    (void)!write(ready, &port, sizeof port);
  }
  std::_Exit(0);
}

}  // namespace

PortalProcess::PortalProcess() : store_(dir_ / "store") {
  int ready[2];
  int halt[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(halt, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ < 0) {
    for (const int fd : {ready[0], ready[1], halt[0], halt[1]}) close(fd);
    throw std::runtime_error("fork");
  }
  if (pid_ == 0) {
    close(ready[0]);
    close(halt[1]);
    serve(store_.root(), ready[1], halt[0]);
  }
  close(ready[1]);
  close(halt[0]);
  stop_fd_ = halt[1];
  int port = 0;
  ssize_t got;
  do {
    got = read(ready[0], &port, sizeof port);
  } while (got < 0 && errno == EINTR);
  close(ready[0]);
  if (got != static_cast<ssize_t>(sizeof port) || port <= 0) {
    stop();
    throw std::runtime_error("the development portal did not start");
  }
  origin_ = "https://127.0.0.1:" + std::to_string(port);
  BuildSettings replacement = settings();
  replacement.portal_origin = origin_;
  replacement.ca_bundle = dev_ca_file("ca.pem").string();
  settings_ = std::make_unique<SettingsOverride>(std::move(replacement));
}

PortalProcess::~PortalProcess() {
  settings_.reset();
  stop();
}

void PortalProcess::stop() noexcept {
  if (stop_fd_ >= 0) close(stop_fd_);
  stop_fd_ = -1;
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

publish::Package PortalProcess::publish(const publish::PackageSpec& spec) {
  publish::Package package = publish::make_package(spec);
  store_.add_package(package);
  return package;
}

publish::Login PortalProcess::add_account(const std::string& email,
                                          std::vector<std::string> channels) {
  publish::Login login = publish::new_login(email, std::move(channels));
  store_.put_account(publish::account_of(login));
  return login;
}

}  // namespace lumaret::test
