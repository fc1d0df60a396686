#include "support/portal/portal_fixture.h"

#include "core/build_settings.h"

namespace lumaret::test {
namespace fs = std::filesystem;

fs::path dev_ca_file(const std::string& name) { return fs::path(LUMARET_TEST_DEV_CA_DIR) / name; }

devportal::Options dev_portal_options(const fs::path& store) {
  devportal::Options options;
  options.store = store;
  options.certificate = dev_ca_file("portal.pem");
  options.private_key = dev_ca_file("portal.key");
  options.release_key = fs::path(LUMARET_TEST_SOURCE_DIR) / "tools/devkeys/release-dev.pem";
  options.port = 0;
  options.lifetime = std::chrono::minutes(10);
  options.max_requests = 10000;
  return options;
}

PortalFixture::PortalFixture()
    : store_dir_(dir_ / "store"),
      portal_(std::make_unique<devportal::Portal>(dev_portal_options(store_dir_))) {
  BuildSettings replacement = settings();
  replacement.portal_origin = portal_->origin();
  replacement.ca_bundle = dev_ca_file("ca.pem").string();
  settings_ = std::make_unique<SettingsOverride>(std::move(replacement));
}

PortalFixture::~PortalFixture() {
  settings_.reset();
  portal_.reset();
}

std::string PortalFixture::origin() const { return portal_->origin(); }

std::string PortalFixture::url(const std::string& target) const { return origin() + target; }

const fs::path& PortalFixture::store_dir() const { return store_dir_; }

devportal::Portal& PortalFixture::portal() { return *portal_; }

publish::Package PortalFixture::publish(const publish::PackageSpec& spec) {
  publish::Package package = publish::make_package(spec);
  portal_->store().add_package(package);
  return package;
}

publish::Login PortalFixture::add_account(const std::string& email,
                                          std::vector<std::string> channels) {
  publish::Login login = publish::new_login(email, std::move(channels));
  add_account(login);
  return login;
}

void PortalFixture::add_account(const publish::Login& login) {
  portal_->store().put_account(publish::account_of(login));
}

std::vector<publish::Account> PortalFixture::accounts() { return portal_->store().accounts(); }

void PortalFixture::add_fault(devportal::Fault fault) { portal_->add_fault(std::move(fault)); }

void PortalFixture::clear_faults() { portal_->clear_faults(); }

std::vector<devportal::RecordedRequest> PortalFixture::requests() const {
  return portal_->requests();
}

std::size_t PortalFixture::request_count() const { return portal_->requests().size(); }

}  // namespace lumaret::test
