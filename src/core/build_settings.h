#pragma once

#include <string>

namespace lumaret {

// The compiled-in build settings. The shipped program links the release instance, whose values
// come from the build configuration; tests link a variant whose values they may change.
struct BuildSettings {
  std::string portal_origin;  // HTTPS origin of the portal, "https://host[:port]"
  std::string trust_key;      // base64url text of the 32-byte Ed25519 release key; may be empty
  std::string ca_bundle;      // CA bundle file for TLS; empty means the system trust store
  // Test builds only: a program file the system refuses for having no binary format (the
  // PE-headed shell scripts that stand in for cores and the application on POSIX) is run
  // through the shell. The release instance never sets it, so a release build starts only
  // what the system itself can run.
  bool run_scripts_through_shell = false;
};

// The settings of this build. Never fails; the reference stays valid for the whole process.
// Any thread may call it; only tests change the values, before the code under test runs.
const BuildSettings& build_settings();

}  // namespace lumaret
