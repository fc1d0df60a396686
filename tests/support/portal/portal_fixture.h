#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "portal/dev_portal.h"
#include "publish/package.h"
#include "publish/store.h"
#include "support/platform/temp_dir.h"
#include "support/test_settings.h"

namespace lumaret::test {

// The development portal in this process, over real TLS on an ephemeral 127.0.0.1 port, with
// a fresh store in a temporary directory of its own. While the fixture lives, the build
// settings name its origin and trust the development CA (the trust key stays as configured,
// the development release key's public half). It signs manifests with the development release
// key. Destruction stops the portal, restores the settings and removes the store. The portal
// stops by itself after 10 minutes or 10000 requests. One test thread uses the fixture; the
// portal serves on threads of its own.
class PortalFixture {
 public:
  PortalFixture();
  ~PortalFixture();
  PortalFixture(const PortalFixture&) = delete;
  PortalFixture& operator=(const PortalFixture&) = delete;

  std::string origin() const;                        // "https://127.0.0.1:<port>"
  std::string url(const std::string& target) const;  // origin() + target
  const std::filesystem::path& store_dir() const;
  devportal::Portal& portal();

  // Builds the package and adds it to the store; the portal offers it at once.
  publish::Package publish(const publish::PackageSpec& spec);

  // A fresh login (see publish::new_login) registered with the portal, or a given one.
  publish::Login add_account(const std::string& email = "user@example.test",
                             std::vector<std::string> channels = {"stable"});
  void add_account(const publish::Login& login);
  std::vector<publish::Account> accounts();  // as the portal now holds them

  void add_fault(devportal::Fault fault);
  void clear_faults();

  std::vector<devportal::RecordedRequest> requests() const;  // every request so far
  std::size_t request_count() const;

 private:
  TempDir dir_;
  std::filesystem::path store_dir_;
  std::unique_ptr<devportal::Portal> portal_;
  std::unique_ptr<SettingsOverride> settings_;
};

// The path of a file of the development CA directory made at configure time.
std::filesystem::path dev_ca_file(const std::string& name);

// The options of a development portal on `store` as the fixture runs it: the development
// certificate, key and release key, an ephemeral port, ten minutes, 10000 requests.
devportal::Options dev_portal_options(const std::filesystem::path& store);

}  // namespace lumaret::test
