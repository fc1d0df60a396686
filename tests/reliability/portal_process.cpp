#include "reliability/portal_process.h"

#include <chrono>

#include "core/text.h"
#include "portal/dev_portal.h"
#include "reliability/portal_child.h"
#include "support/portal/portal_fixture.h"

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

}  // namespace

void serve_portal(const std::filesystem::path& store, const std::function<void(int)>& ready,
                  const std::function<void()>& wait_for_stop) {
  try {
    devportal::Portal portal(child_options(store));
    ready(portal.port());
    wait_for_stop();
    portal.stop();
  } catch (...) {
    ready(0);
  }
}

PortalProcess::PortalProcess()
    : store_(dir_ / "store"), child_(std::make_unique<PortalChild>(store_.root())) {
  origin_ = "https://127.0.0.1:" + std::to_string(child_->port());
  BuildSettings replacement = settings();
  replacement.portal_origin = origin_;
  replacement.ca_bundle = path_utf8(dev_ca_file("ca.pem"));
  settings_ = std::make_unique<SettingsOverride>(std::move(replacement));
}

PortalProcess::~PortalProcess() {
  settings_.reset();
  child_.reset();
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
