#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manifest.h"

namespace lumaret {

// One component as an operation of the setup engine reports it. A plain value: copied into
// job results, stored in `Setup::rows`, never shared between threads.
struct Row {
  std::string component;          // "shell", "schedule", "calendar", "electron", "updater"
  std::string installed_version;  // `Installed::version`
  std::string available_version;  // version of the catalog's manifest
  std::string channel;            // the channel the row was checked for
  // "not_checked", "needs_login", "session_expired", "no_access", "unavailable",
  // "up_to_date", "update", "available", "not_installed", "damaged", "newer_installed",
  // "downgrade_available", "upgrade_required", "present" (and the runtime row's
  // "version_unknown").
  std::string status = "not_checked";
  std::string integrity = "unconfirmed";  // "unconfirmed", "verified" or "failed"
  std::string detail;                     // Russian text for the user explaining the status
  std::string reason;                     // machine reason code of a failure
  std::string stage;                      // "catalog_check", "catalog_request" or "local_integrity"
  nlohmann::json diagnostic = nlohmann::json::object();  // failure record of the component
  int http_status = 0;          // the portal's status when the catalog request failed with one
  bool actionable = false;      // the window's main button acts on this component
  Manifest manifest;            // the catalog's manifest
  std::string signed_manifest;  // its envelope; empty when no trusted package is known
  std::vector<unsigned char> pointer_bytes;  // the pointer file as `installed` read it
};

}  // namespace lumaret
