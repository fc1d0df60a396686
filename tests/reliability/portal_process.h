#pragma once

#include <memory>
#include <string>
#include <vector>

#include "publish/package.h"
#include "publish/store.h"
#include "support/platform/temp_dir.h"
#include "support/test_settings.h"

namespace lumaret::test {

// The development portal in a child process of its own, for tests that run operations in child
// processes or count this process's file operations: the portal's threads and its own file writes
// stay outside. It serves a fresh store in a temporary directory over real TLS on an ephemeral
// 127.0.0.1 port and signs manifests with the development release key. While the object lives, the
// build settings name its origin and trust the development CA. Packages and accounts go into the
// store from here; the portal reads the store at every request. The portal stops when the object is
// destroyed, when this process ends (its pipe closes), after 15 minutes or after 100000
// requests. Construct it while this process runs no other thread; one test thread uses it.
class PortalChild;

class PortalProcess {
 public:
  PortalProcess();
  ~PortalProcess();
  PortalProcess(const PortalProcess&) = delete;
  PortalProcess& operator=(const PortalProcess&) = delete;

  const std::string& origin() const { return origin_; }
  publish::Store& store() { return store_; }

  publish::Package publish(const publish::PackageSpec& spec);
  // A fresh login of the portal on `channels`.
  publish::Login add_account(const std::string& email = "user@example.test",
                             std::vector<std::string> channels = {"stable"});

 private:
  TempDir dir_;
  publish::Store store_;
  std::unique_ptr<PortalChild> child_;
  std::string origin_;
  std::unique_ptr<SettingsOverride> settings_;
};

}  // namespace lumaret::test
