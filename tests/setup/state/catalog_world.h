#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "setup/setup.h"
#include "support/makers/installation_maker.h"
#include "support/makers/session_maker.h"
#include "support/platform/temp_dir.h"
#include "support/portal/dev_keys.h"
#include "support/portal/portal_fixture.h"
#include "support/portal/signer.h"
#include "support/rows.h"

namespace lumaret::test {

// Helpers for the tests that put an installation against the development portal: the setup
// context of an installation, packages published for it, a stored login, and the catalog
// requests the portal saw. One test thread.

// An installation of nothing: no shell, no schedule core, no calendar core.
inline InstallationSpec nothing_installed() {
  InstallationSpec spec;
  spec.shell.reset();
  spec.schedule.reset();
  spec.calendar.reset();
  return spec;
}

// A setup context for the installation, on the portal the running fixture names.
inline Setup setup_for(const Installation& installation, const std::string& mode = "update",
                       const std::string& channel = "stable", bool switch_stable = false) {
  Config config = installation.config(mode);
  config.channel = channel;
  config.switch_stable = switch_stable;
  return Setup(std::move(config), dev_release_public_text());
}

// The installed package of a component as a package to publish again: the installed files
// byte for byte, so the installation verifies against the catalog's manifest.
inline publish::PackageSpec installed_package(const Installation& installation,
                                              const std::string& component,
                                              const std::string& channel = "stable") {
  const Manifest installed = installation.manifest(component);
  publish::PackageSpec spec;
  spec.component = installed.component;
  spec.kind = installed.kind;
  spec.version = installed.version;
  spec.channel = channel;
  spec.arch = installed.arch;
  for (const auto& [name, info] : installed.files) {
    spec.files[name] = read_text(installation.file(component, name));
  }
  return spec;
}

// Publishes the installed package of a component again (see `installed_package`).
inline publish::Package republish(PortalFixture& portal, const Installation& installation,
                                  const std::string& component,
                                  const std::string& channel = "stable") {
  return portal.publish(installed_package(installation, component, channel));
}

// Publishes a valid package with the default files of its kind (not the installed ones).
inline publish::Package publish_new(PortalFixture& portal, const std::string& component,
                                    const std::string& kind, const std::string& version,
                                    const std::string& channel = "stable",
                                    const std::string& arch = "amd64") {
  publish::PackageSpec spec;
  spec.component = component;
  spec.kind = kind;
  spec.version = version;
  spec.channel = channel;
  spec.arch = arch;
  const PackageFiles files = package_files(component, kind, arch);
  spec.files.insert(files.begin(), files.end());
  return portal.publish(spec);
}

// An account the portal knows, signed in: its session stored plain in the data directory.
inline publish::Login sign_in(PortalFixture& portal, const std::filesystem::path& data_dir,
                              std::vector<std::string> channels = {"stable"}) {
  const publish::Login login = portal.add_account("user@example.test", std::move(channels));
  write_plain_session(data_dir, session_document(session_spec(login)));
  return login;
}

// The catalog requests the portal received that asked about `component`.
inline std::vector<devportal::RecordedRequest> catalog_requests(const PortalFixture& portal,
                                                                const std::string& component) {
  std::vector<devportal::RecordedRequest> found;
  for (const devportal::RecordedRequest& request : portal.requests()) {
    if (request.target.starts_with("/api/v1/setup/catalog?") &&
        request.target.find("&component=" + component + "&") != std::string::npos) {
      found.push_back(request);
    }
  }
  return found;
}

}  // namespace lumaret::test
